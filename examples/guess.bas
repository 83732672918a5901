10 rem guess a number from 1 to 100; prints -1 for too low, 1 for too high
20 n=rnd(100)
30 t=0
40 input g
50 t=t+1
60 if g=n then 100
70 if g<n then 90
80 print 1
85 goto 40
90 print -1
95 goto 40
100 print 0
110 print "you got it in"
120 print t
