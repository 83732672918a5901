10 a=1071
20 b=462
30 if b=0 then 80
40 t=b
50 b=a-(a/b)*b
60 a=t
70 goto 30
80 print a
