// The floor for a program that reads a trace: fread over the whole file in
// blocks of 1 MiB, touching one byte of each block. bench_baselines times
// bastion against it.
//   fread_loop FILE
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fread_loop FILE\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> buf(1 << 20);
    unsigned long sum = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) sum += buf[n - 1];
    bool bad = std::ferror(f);
    std::fclose(f);
    std::printf("%lu\n", sum);
    return bad ? 1 : 0;
}
