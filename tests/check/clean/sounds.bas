10 for n=1 to 3
20 sound 440+n*100
30 vibrate 1
40 wait 100
50 next n
60 print "done, really"
