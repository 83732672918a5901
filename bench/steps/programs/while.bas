1 n=100000000
2 i=0
3 i=i+1
4 goto 6
5 print 0
6 if i<n then 3
7 print i
