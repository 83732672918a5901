10 a=0
20 b=1
30 for i = 1 to 20
40 print a
50 c = a + b
60 a = b
70 b = c
80 next i
