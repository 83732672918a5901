1 n=100
2 s=0
3 for r=1 to n
4 for i=1 to 100
5 input x
6 s=s+x*i
7 m=m+(x>m)*(x-m)
8 next i
9 next r
10 print s
11 print m
12 print r
13 end
