# tests of the typed values of textfile/
