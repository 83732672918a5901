10 rem chains written with their grouping
20 x=(10-2)-3
30 y=(100/10)/5
40 z=x-(y+1)
50 w=(x*y)/2
60 s=s+x*2-1
70 print x+y+z+w+s
