10 rem guess my number from 1 to 100; the keys typed first shuffle the draw
20 print "guess my number from 1 to 100"
30 print "first type a few letters (they do not show), then press enter"
40 key k
50 if k=10 then 100
60 if k=13 then 100
70 for i=1 to k
80 n=rnd(99)
90 next i
95 goto 40
100 rem rnd(99) gives 1 to 100
110 n=rnd(99)
120 t=0
130 print "your guess?"
140 input g
150 t=t+1
160 if g=n then 200
170 if g<n then 190
180 print "too high"
185 goto 130
190 print "too low"
195 goto 130
200 print "right! number of guesses:"
210 print t
