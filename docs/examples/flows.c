/* flows: names every flow of the traces given and prints one tab-separated
 * line per flow, the fields and formats of `bastion` (its default text
 * output), then how many packets went where on standard error.
 *
 *   flows [-l NETWORK]... [-a] URI...
 *
 * -l names a local network (the direction of a packet), -a lets any TCP
 * packet start a flow. Build it against an installed suite with
 *   cc flows.c $(pkg-config --cflags --libs ravelin_flows plover) -o flows
 */
#include <stdio.h>
#include <string.h>

#include <plover.h>
#include <ravelin_flows.h>

/* The time precision of the traces opened so far: 6 or 9 digits. */
static int digits = 6;

/* Called by the handle for every flow as it ends: each field of the table,
 * as bastion prints it. */
static void print_flow(const rvl_flows_record_t *r, void *user) {
    FILE *out = user;
    rvl_flows_text_options_t text = {RVL_FLOWS_FORMAT_TEXT, digits, false};
    char value[512];
    const char *sep = "";
    for (size_t f = 0; f < rvl_flows_field_count(); f++) {
        const rvl_flows_field_t *field = rvl_flows_field(f);
        if (field->explain) continue; /* only with the explain option */
        rvl_flows_field_text(field, r, &text, value, sizeof value);
        fprintf(out, "%s%s", sep, value);
        sep = "\t";
    }
    fprintf(out, "\n");
}

/* Reads one trace into the handle; 0 when it was read to its end. */
static int read_trace(rvl_flows_t *flows, const char *uri) {
    plover_t *trace = trace_create(uri);
    if (trace_is_err(trace) || trace_start(trace) == -1) {
        trace_perror(trace, "flows: Opening trace file");
        trace_destroy(trace);
        return 1;
    }
    if (trace_get_time_precision(trace) > digits) digits = trace_get_time_precision(trace);
    plover_packet_t *packet = trace_create_packet();
    int status = 0, r;
    while ((r = trace_read_packet(trace, packet)) > 0) {
        if (rvl_flows_packet(flows, packet) < 0) {
            fprintf(stderr, "flows: %s: %s\n", uri, rvl_flows_error(flows));
            status = 1;
            break;
        }
    }
    if (r < 0) {
        trace_perror(trace, "flows: Reading packets");
        status = 1;
    }
    trace_destroy_packet(packet);
    trace_destroy(trace);
    return status;
}

int main(int argc, char **argv) {
    const char *local[16];
    rvl_flows_options_t options;
    rvl_flows_options_init(&options);
    options.local = local;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (strcmp(argv[i], "-l") == 0 && i + 1 < argc && options.local_count < 16)
            local[options.local_count++] = argv[++i];
        else if (strcmp(argv[i], "-a") == 0)
            options.anystart = true;
        else
            break;
    }
    if (i == argc) {
        fprintf(stderr, "usage: flows [-l NETWORK]... [-a] URI...\n");
        return 1;
    }

    char error[256];
    rvl_flows_t *flows = rvl_flows_create(&options, print_flow, stdout, error, sizeof error);
    if (!flows) {
        fprintf(stderr, "flows: %s\n", error);
        return 1;
    }
    const char *sep = "";
    for (size_t f = 0; f < rvl_flows_field_count(); f++)
        if (!rvl_flows_field(f)->explain) {
            printf("%s%s", sep, rvl_flows_field(f)->name);
            sep = "\t";
        }
    printf("\n");

    int status = 0;
    for (uint32_t input = 0; i < argc && status == 0; i++, input++) {
        rvl_flows_set_input(flows, input); /* the flows begun in it say which it was */
        status = read_trace(flows, argv[i]);
    }
    rvl_flows_finish(flows); /* every flow still open ends now */

    rvl_flows_counts_t counts;
    rvl_flows_get_counts(flows, &counts);
    fprintf(stderr, "packets read: %llu\npackets in flows: %llu\n", (unsigned long long)counts.packets_read,
            (unsigned long long)counts.packets_in_flows);
    for (int why = 0; why < RVL_FLOWS_UNMATCHED_COUNT; why++)
        if (counts.unmatched[why])
            fprintf(stderr, "packets in no flow, %s: %llu\n", rvl_flows_unmatched_text((rvl_flows_unmatched_t)why),
                    (unsigned long long)counts.unmatched[why]);
    rvl_flows_destroy(flows);
    return status;
}
