# The suites that take longest, with their seconds (the longest chunk of
# each, in a fresh clone's run pinned to two cores beside other builds).
# ctest starts tests of higher COST first, so on two cores the long ones do
# not start last and leave one core idle at the end; a fresh checkout has no
# timings of its own yet. Update when a suite grows or shrinks a lot:
# `ctest` prints each chunk's seconds.
set(KVX_TEST_COSTS
  TransactionIndexCache=54 LoadRunTest=42 TableOperationCuts=21 SaveResultFaults=14 OpenBookCrashTest=36 Orders/BTreeRemoval=35 ResultOrder=33
  ChangedTwice=27 TransactionSpill=24 ResultCopy=24 MaintenanceFaultsManyPages=23 ResultWrite=22
  ResultMemory=19 NativeFormat=19 ModifyTransaction=19 Cases/BTreeInsertKeys=19 ResultFill=17
  AlterTables=17 OpenAddressBookTest=16 CompoundSelect=16 ScanRows=15 ScanReads=15 StatementReads=14
  FailedUnlocks=14 DatenblattCrashTest=13 InsertSelectWhole=12 FrameFuzzTest=12 SelectJoinRows=11
  KeyListAndConditionRange/FilteredLiveResults=11 Hyphenation=11 PrintingTest=10 WordProcessorWindowTest=9
  WordProcessorCommandsTest=9 Rtf=9 MaintenanceFaults=9 MainWindowBackupTest=9 TransactionProcessTest=8
  ResultOrderRepeatedTexts=8 ModifyManyRows=8 FormEditorTest=8 DBBackupFormTest=8 BackupRestore=8)
