1 n=20000
2 for r=1 to n
3 a=0
4 b=0
5 c=0
6 d=0
7 for i=1 to 100
8 k=i-(i/16)*16
9 m=i-(i/7)*7
10 if k>=8 then 25
11 if m>=3 then 17
12 if k<>5 then 15
13 a=a+1
14 goto 40
15 b=b+k
16 goto 40
17 if m>5 then 22
18 if k<=2 then 21
19 c=c+m
20 goto 40
21 c=c-1
22 d=d+1
23 goto 40
25 if m=0 then 35
26 if k<12 then 31
27 if m<4 then 30
28 b=b+1
29 goto 40
30 a=a+m
31 if k>m then 34
32 c=c+2
33 goto 40
34 d=d+k
35 a=a+2
40 next i
41 next r
42 print a
43 print b
44 print c
45 print d
46 print r
47 end
