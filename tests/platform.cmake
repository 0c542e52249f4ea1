# tests of platform/
