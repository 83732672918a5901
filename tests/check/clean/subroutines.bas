10 x=3
20 gosub 100
30 gosub 200
40 print x
50 end
100 rem doubles x, then adds one
110 x=x*2
120 gosub 200
130 return
200 x=x+1
210 return
