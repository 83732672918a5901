1 n=20
2 k=0
3 for r=1 to n
4 c=0
5 t=200
6 for a=0 to int(t/50)
7 u=t-a*50
8 for b=0 to int(u/25)
9 v=u-b*25
10 for d=0 to int(v/10)
11 w=v-d*10
12 for e=0 to int(w/5)
13 x=w-e*5
14 for f=0 to int(x/2)
15 c=c+1
16 k=k+x-f*2
17 next f
18 next e
19 next d
20 next b
21 next a
22 next r
23 k=and(k+2147483648,4294967295)-2147483648
24 print c
25 print k
26 print r
27 end
