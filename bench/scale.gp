# The cost curve of bench/scale.sh: wall-clock seconds against the number of
# speakers, one run and shards, identification and training (log-log), with
# guides through the largest one-run points: time growing as speakers
# squared (identification: every test speaker against every model) and as
# speakers (training: each speaker alone).
#   gnuplot -e "table='scale.tsv'; out='scale.png'; cores=15" bench/scale.gp
set terminal pngcairo size 900,560 font ",11"
set output out
set datafile separator "\t"
stats table using 1 skip 1 nooutput
smax = STATS_max
stats table using 8 skip 1 nooutput
idmax = STATS_max
stats table using 4 skip 1 nooutput
trmax = STATS_max
stats table using 3 skip 1 nooutput
loadmin = STATS_min
loadmax = STATS_max
set key top left box opaque
set logscale xy
set xrange [smax / 10.0 : smax * 1.3]
set yrange [0.2 : *]
set grid xtics ytics mytics lc rgb "#dddddd"
set xlabel "speakers (training: one model each; identification: each tested against every model)"
set ylabel "wall-clock seconds"
set xtics (25, 50, 100, 200)
set title sprintf("One run against %d shards (GNU parallel, %d cores shared: load average %.0f-%.0f at the start)\n16 states; per speaker 2 training utterances and 1 test utterance of 4 s", cores, cores, loadmin, loadmax)
plot table using 1:8 skip 1 with linespoints lw 2 pt 7 lc rgb "#c0392b" title "identification, one run", \
     table using 1:10 skip 1 with linespoints lw 2 pt 5 lc rgb "#e67e22" title sprintf("identification, %d shards", cores), \
     table using 1:4 skip 1 with linespoints lw 2 pt 7 lc rgb "#2c3e50" title "training, one run", \
     table using 1:6 skip 1 with linespoints lw 2 pt 5 lc rgb "#2980b9" title sprintf("training, %d shards", cores), \
     idmax * (x / smax)**2 with lines dt 2 lc rgb "#999999" title "guide: grows as speakers squared", \
     trmax * (x / smax) with lines dt 3 lc rgb "#999999" title "guide: grows as speakers"
