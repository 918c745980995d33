// zelhost: runs scripts of the host's command language against the stand-in scene.
//   zelhost [--batch] [--workspace dir] [-c "line"] script.mel ...
// Exits with 1 at the first failing script or line, 2 on a usage error.
#include <mayaapi/Host.h>

#include <maya/MGlobal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    mayaapi::Host host;
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--batch") {
            if (!host.run("hostMayaState batch").status) return 2;
        } else if (a == "--workspace") {
            if (i + 1 >= argc) { std::fprintf(stderr, "zelhost: --workspace needs a folder\n"); return 2; }
            std::string dir = argv[++i];
            std::string quoted = "\"";
            for (char c : dir) { if (c == '"' || c == '\\') quoted += '\\'; quoted += c; }
            quoted += "\"";
            if (!host.run("workspace " + quoted).status) return 2;
        } else if (a == "-c") {
            if (i + 1 >= argc) { std::fprintf(stderr, "zelhost: -c needs a command line\n"); return 2; }
            any = true;
            if (!host.run(argv[++i]).status) return 1;
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: zelhost [--batch] [--workspace dir] [-c \"line\"] script ...\n");
            return 0;
        } else {
            any = true;
            if (!host.runFile(a).status) return 1;
        }
    }
    if (!any) { std::fprintf(stderr, "usage: zelhost [--batch] [--workspace dir] [-c \"line\"] script ...\n"); return 2; }
    return 0;
}
