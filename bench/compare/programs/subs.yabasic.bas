1 n=1000
2 s=0
3 for r=1 to n
4 for i=1 to 50
5 gosub 100
6 gosub 200
7 gosub 300
8 gosub 400
9 next i
10 next r
11 print s
12 print t
13 print u
14 print r
15 end
100 a=i+r
101 gosub 500
102 return
200 b=a*3
201 gosub 510
202 return
300 s=and(s+b-c+2147483648,4294967295)-2147483648
301 return
400 t=t+(s>u)
401 gosub 520
402 return
500 c=mod(a,7)
501 return
510 u=and(u+c+2147483648,4294967295)-2147483648
511 return
520 u=and(u-int(t/4)+2147483648,4294967295)-2147483648
521 return
