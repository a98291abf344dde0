# The suites that take longest, with their seconds on a quiet machine (the
# longest chunk of each). ctest starts tests of higher COST first, so on two
# cores the long ones do not start last and leave one core idle at the end;
# a fresh checkout has no timings of its own yet. Update when a suite grows
# or shrinks a lot: `ctest` prints each chunk's seconds.
set(KVX_TEST_COSTS
  TransactionIndexCache=46 LoadRunTest=23 OpenBookCrashTest=21 Orders/BTreeRemoval=19
  MaintenanceFaultsManyPages=19
  ResultWrite=16 ChangedTwice=16 OpenAddressBookTest=15 TransactionSpill=13 FrameFuzzTest=12
  ResultMemory=12 ScanRows=12 FailedUnlocks=11 ResultFill=11 Cases/BTreeInsertKeys=11
  NativeFormat=11 ModifyTransaction=10 ScanReads=9 DatenblattCrashTest=8 AlterTables=8
  ResultOrder=7 TransactionProcessTest=7 LockFixture=7 ResultCopy=7 StatementReads=7
  InsertSelectWhole=6 Rtf=6 MainWindowBackupTest=6 KeyListAndConditionRange/FilteredLiveResults=5
  ConnectionLimitsTest=5 PrintingTest=5 FormEditorTest=5)
