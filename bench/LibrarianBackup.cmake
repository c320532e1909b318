# The backup road ("get_setlist") beside its floor, five bare slot reads, in one binary.
zq_add_benchmark(bench_librarian_backup
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LibrarianBackupBench.cpp
  DEPS zq_engine zq_qorsim zq_devicelib zq_platform_midi)
