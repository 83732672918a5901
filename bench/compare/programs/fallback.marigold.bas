1 n=10000
2 for r=1 to n
3 s=0
4 for i=1 to 100
5 x=rnd(6)
6 s=s+(x>0)
7 wait x
8 k=s+i*2
9 sound k
10 next i
11 next r
12 print s
13 print k
14 print x
15 print r
16 end
