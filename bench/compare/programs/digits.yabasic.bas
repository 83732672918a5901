1 n=100
2 s=0
3 for r=1 to n
4 for i=1 to 1000
5 m=i*37+100000+mod(r,1000)
6 d=0
7 d=d+mod(m,10)
8 m=int(m/10)
9 if m>0 goto 7
10 s=s+d*i
11 next i
12 next r
13 s=and(s+2147483648,4294967295)-2147483648
14 print s
15 print r
16 end
