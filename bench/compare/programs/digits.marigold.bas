1 n=100
2 s=0
3 for r=1 to n
4 for i=1 to 1000
5 m=i*37+100000+r-(r/1000)*1000
6 d=0
7 d=d+m-(m/10)*10
8 m=m/10
9 if m>0 then 7
10 s=s+d*i
11 next i
12 next r
13 print s
14 print r
15 end
