1 n=1000
2 for r=1 to n
3 print "report"
4 for i=1 to 40
5 q=i*r
6 print q
7 print mod(q,7)
8 if mod(i,10)>0 goto 10
9 print "--------"
10 next i
11 next r
12 print r
13 end
