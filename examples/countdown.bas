10 rem a countdown with a subroutine
20 c=5
30 gosub 100
40 if c>0 then 30
50 print "liftoff"
60 end
100 print c
110 c=c-1
120 return
