// bastion's output: the header and a line per flow in text, CSV or JSON,
// made from the flow-naming API's record of each flow as it ends.
#ifndef BASTION_OUTPUT_H
#define BASTION_OUTPUT_H

#include <string>

#include "ravelin_flows.h"

namespace bastion {

struct Run;

void print_header(Run &run);
// The reading has begun (see Run::began): the header, if it is due. With -j
// it is written out at once, before any worker's line; false when that
// failed (said).
bool output_begins(Run &run);
// The handle's callback (user: the Run): the flow goes into the summary's
// totals and the report's largest flows, and its line out.
void flow_ended(const rvl_flows_record_t *record, void *user);
// --list-modules: the modules in walk order. The exit status.
int list_modules();

// v quoted for JSON, onto out (a flow's fields are quoted by the
// flow-naming API's field table).
void put_json_string(std::string &out, const std::string &v);

}  // namespace bastion

#endif
