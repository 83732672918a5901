10 print "numbers to add, 0 to stop"
20 input n
30 if n=0 then 70
40 t=t+n
50 print t
60 goto 20
70 print "total"
80 print t
