# benchmarks of textfile/
