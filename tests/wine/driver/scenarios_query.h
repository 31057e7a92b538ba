// The Wine scenarios of the "Query" button.
#pragma once

void QueryOutput();
void QueryFailures();
void QueryWaitsForOutput();
void QueryReport();
