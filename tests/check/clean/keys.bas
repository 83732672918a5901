10 key k
20 if k <> 27 then 40
30 end
40 if k >= 48 then 60
50 goto 10
60 print k - 48
70 goto 10
