10 input c
20 if c<1 then 10
30 if c>3 then 10
40 goto 100+c*10
110 print "one"
115 goto 10
120 print "two"
125 goto 10
130 print "three"
135 end
