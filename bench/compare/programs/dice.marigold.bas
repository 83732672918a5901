1 n=1000
2 for r=1 to n
3 for i=1 to 100
4 x=rnd(6)
5 y=rnd(6)
6 s=s+x+y
7 w=w+(x=y)
8 p=p+(x+y>7)*2-(x+y<7)*2
9 next i
10 next r
11 print s
12 print w
13 print p
14 print r
15 end
