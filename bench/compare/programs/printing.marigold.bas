1 n=10000
2 for r=1 to n
3 print "pass"
4 for i=1 to 100
5 print i*r
6 print i-r
7 next i
8 next r
9 print r
10 end
