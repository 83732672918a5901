1 n=40000000
2 for i=1 to n
3 if i-(i/2)*2=0 then 5
4 c=c+1
5 d=i/4
6 e=i-(i/8)*8
7 f=i/-16
8 next i
9 print c+d+e+f
