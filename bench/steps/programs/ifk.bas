1 n=60000000
2 for i=1 to n
3 if i=7 then 5
4 if 3>i then 7
5 if i<0 then 7
6 if i>=-1 then 7
7 next i
8 print i
