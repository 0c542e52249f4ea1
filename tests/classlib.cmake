# tests of classlib/
