/* The ARM64 test cases, one function each, 1 when passed. */
#ifndef KV_A64_TESTS_H
#define KV_A64_TESTS_H

#include "support.h"
#include "Korvel.h"

/* Gives the cases one signature, no arguments and an int result, so they can be called alike;
   including it also brings in the helper functions and the DLL's interface that they use. */
int TestExportTable(void);
int TestImageFile(void);
int TestUnwindTables(void);
int TestLoadUnload(void);
int TestByNameSingle(void);
int TestByNameList(void);
int TestByNameTerminate(void);
int TestByModuleDetect(void);
int TestByModuleRefusals(void);
int TestByModuleTerminate(void);
int TestUpdater(void);
int TestUpdaterRefusals(void);
int TestWindowsSingleFilter(void);
int TestWindowsListMode(void);
int TestWindowsClosingProgram(void);
int TestWaitingTextNoneRunning(void);
int TestWaitingTextCycle(void);

#endif
