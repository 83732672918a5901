1 n=100
2 h=0
3 for r=1 to n
4 for i=1 to 20
5 b=i*7+r
6 b=b-(b/30011)*30011
7 x=1
8 e=30009
9 if e-(e/2)*2=0 then 12
10 y=x*b
11 x=y-(y/30011)*30011
12 y=b*b
13 b=y-(y/30011)*30011
14 e=e/2
15 if e>0 then 9
16 h=h+x
17 next i
18 next r
19 print h
20 print r
21 end
