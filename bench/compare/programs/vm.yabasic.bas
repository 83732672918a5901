1 n=1000
2 h=0
3 for r=1 to n
4 p=0
5 a=r
6 on p+1 gosub 1000,1010,1020,1030,1040,1050,1060,1070,1080,1090
7 p=p+1
8 on o+1 goto 100,110,120,130,140,150,160,170,180,190
9 h=h+a+s
10 h=and(h+2147483648,4294967295)-2147483648:s=and(s+2147483648,4294967295)-2147483648
11 next r
12 print h
13 print s
14 print r
15 end
100 goto 9
110 a=v
111 goto 6
120 a=a+v
121 goto 6
130 a=a+b
131 goto 6
140 b=a
141 goto 6
150 a=a*v
151 goto 6
160 a=mod(a,v)
161 goto 6
170 c=c-1
171 if c<1 goto 6
172 p=v
173 goto 6
180 c=v
181 goto 6
190 s=s+a
191 goto 6
1000 o=8
1001 v=40
1002 return
1010 o=5
1011 v=31
1012 return
1020 o=2
1021 v=7
1022 return
1030 o=6
1031 v=10007
1032 return
1040 o=4
1041 return
1050 o=3
1051 return
1060 o=6
1061 v=10007
1062 return
1070 o=9
1071 return
1080 o=7
1081 v=1
1082 return
1090 o=0
1091 return
