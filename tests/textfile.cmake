# tests of textfile/
