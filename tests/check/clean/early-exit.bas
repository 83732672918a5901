10 for i=1 to 100
20 if i*i>50 then 50
30 next i
40 end
50 print i
60 end
