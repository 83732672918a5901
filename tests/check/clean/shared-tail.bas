10 gosub 100
20 gosub 110
30 print x+y
40 end
100 x=1
110 y=2
120 return
