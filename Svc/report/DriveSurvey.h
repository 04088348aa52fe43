// Fills a drive report with the current state of drive letters A: to Z:.
#pragma once

#include "Shared/DriveReport.h"

// Overwrites the whole record. Individual queries may fail; they leave zeros.
void SurveyDrives(DriveReport& report);
