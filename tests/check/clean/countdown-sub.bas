10 n=10
20 gosub 100
30 n=n-1
40 if n>0 then 20
50 end
100 print n
110 if n=5 then 130
120 return
130 print "halfway"
140 return
