10 ' two dice, ten throws
20 for r=1 to 10
30 a=rnd(6)
40 b=rnd(6)
50 s=a+b
60 print s
70 next r
