1 n=100
2 h=0
3 for r=1 to n
4 for i=1 to 20
5 b=i*7+r
6 b=mod(b,30011)
7 x=1
8 e=30009
9 if mod(e,2)=0 goto 12
10 y=x*b
11 x=mod(y,30011)
12 y=b*b
13 b=mod(y,30011)
14 e=int(e/2)
15 if e>0 goto 9
16 h=h+x
17 next i
18 next r
19 h=and(h+2147483648,4294967295)-2147483648
20 print h
21 print r
22 end
