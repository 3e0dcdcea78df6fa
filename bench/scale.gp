# The cost curve of bench/scale.sh: wall-clock seconds against the number of
# speakers (log-log), identification on the left and training on the right,
# each one run on one thread, one run on all cores and one shard per core,
# with a guide through the largest one-thread point: time growing as
# speakers squared (identification: every test speaker against every model)
# and as speakers (training: each speaker alone).
#   gnuplot -e "table='scale.tsv'; out='scale.png'; cores=15; copies=3" bench/scale.gp
set terminal pngcairo size 1200,600 font ",11"
set output out
set datafile separator "\t"
stats table using 1 skip 1 nooutput
smin = STATS_min
smax = STATS_max
stats table using 11 skip 1 nooutput
idmax = STATS_max
stats table using 13 skip 1 nooutput
idmin = STATS_min
stats table using 4 skip 1 nooutput
trmax = STATS_max
stats table using 3 skip 1 nooutput
loadmin = STATS_min
loadmax = STATS_max
stats table using 17 skip 1 nooutput
loadmin = STATS_min < loadmin ? STATS_min : loadmin
loadmax = STATS_max > loadmax ? STATS_max : loadmax
set multiplot layout 1,2 title sprintf("One thread, %d threads and %d shards of one thread (%d cores shared: load average %.0f-%.0f)\n16 states; per speaker 2 training utterances and 1 test utterance of 4 s", cores, cores, cores, loadmin, loadmax)
set key top left box opaque
set logscale xy
set xrange [smin / 1.3 : smax * 1.3]
set grid xtics ytics mytics lc rgb "#dddddd"
set xtics (25, 50, 100, 200)
set ytics ("0.05" 0.05, "0.1" 0.1, "0.2" 0.2, "0.5" 0.5, "1" 1, "2" 2, "5" 5, "10" 10, "20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1000" 1000)
set xlabel "speakers"
set ylabel "wall-clock seconds"
set title "identification: each test speaker against every model"
set yrange [(idmin < 0.1 ? 0.05 : 0.1) : idmax * 3]
plot table using 1:11 skip 1 with linespoints lw 2 pt 7 lc rgb "#c0392b" title "1 thread", \
     table using 1:13 skip 1 with linespoints lw 2 pt 9 lc rgb "#8e44ad" title sprintf("%d threads", cores), \
     table using 1:15 skip 1 with linespoints lw 2 pt 5 lc rgb "#e67e22" title sprintf("%d shards", cores), \
     idmax * (x / smax)**2 with lines dt 2 lc rgb "#999999" title "guide: grows as speakers squared"
set title sprintf("training: one model per speaker, %d augmented copies per utterance", copies)
set yrange [0.1 : trmax * 3]
plot table using 1:4 skip 1 with linespoints lw 2 pt 7 lc rgb "#2c3e50" title "1 thread", \
     table using 1:6 skip 1 with linespoints lw 2 pt 9 lc rgb "#16a085" title sprintf("%d threads", cores), \
     table using 1:8 skip 1 with linespoints lw 2 pt 5 lc rgb "#2980b9" title sprintf("%d shards", cores), \
     table using 1:10 skip 1 with linespoints lw 2 pt 6 dt 4 lc rgb "#7f8c8d" title "1 thread, --copies 0", \
     trmax * (x / smax) with lines dt 3 lc rgb "#999999" title "guide: grows as speakers"
unset multiplot
