1 n=5000
2 for r=1 to n
3 s=0
4 for i=1 to 20
5 d=20
6 gosub 100
7 gosub 200
8 next i
9 next r
10 print s
11 print d
12 print r
13 end
100 if d=0 then 104
101 d=d-1
102 gosub 100
103 d=d+1
104 s=s+d
105 return
200 gosub 210
201 gosub 220
202 return
210 s=s+i
211 gosub 220
212 return
220 s=s+1
221 return
