1 n=10000
2 for r=1 to n
3 s=0
4 t=0
5 for i=1 to 100
6 k=i-(i/8)*8
7 goto 100+k*10
8 gosub 300+(i-(i/4)*4)*10
9 next i
10 next r
11 print s
12 print t
13 print r
14 end
100 s=s+1
101 goto 8
110 s=s+i
111 goto 8
120 s=s-k
121 goto 8
130 s=s+k*k
131 goto 8
140 s=s+2
141 goto 8
150 s=s-1
151 goto 8
160 s=s+i/2
161 goto 8
170 if s>200 then 180+(i>50)*10
171 s=s+3
172 goto 8
180 s=s-200
181 goto 8
190 s=s-100
191 goto 8
300 t=t+1
301 return
310 t=t+i
311 return
320 t=t-1
321 return
330 t=t+2
331 return
