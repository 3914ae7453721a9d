// Between the handle and the field table: the record the callback has in
// hand, with its text fields filled (NULL outside the callback). Not part of
// the library's interface.
#ifndef RAVELIN_FLOWS_INTERNAL_TEXT_H
#define RAVELIN_FLOWS_INTERNAL_TEXT_H

#include "ravelin_flows.h"

extern "C" const rvl_flows_record_t *rvl_flows_text_in_hand(rvl_flows_t *flows);

#endif
