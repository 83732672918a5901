1 n=100
2 s=0
3 for r=1 to n
4 for i=1 to 100
5 input "" x
6 s=s+x*i
7 m=m+(x>m)*(x-m)
8 next i
9 s=and(s+2147483648,4294967295)-2147483648
10 next r
11 print s
12 print m
13 print r
14 end
