// placeholder: writes empty tables until the generator lands
#include <cstdio>
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) return 1;
    std::fputs("#include \"velqor/secp256k1/tables.h\"\nnamespace velqor::secp256k1 {\nconst XY prec[64][16] = {};\nconst XY fin = {};\nconst XY pre_g[4096] = {};\nconst XY pre_g_128[4096] = {};\n}\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}
