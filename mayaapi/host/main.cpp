// zelhost: runs scripts of the host's command language against the stand-in scene.
//   zelhost [--batch] [--workspace dir] [--progress] [-c "line"] script.mel ...
// Exits with 1 at the first failing script or line, or when an error was shown that no catch
// caught (also while the plug-ins unload after the last script, when caches write their last
// frames); 2 on a usage error (see kUsage).
#include <mayaapi/Host.h>

#include <maya/MGlobal.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: zelhost [options] [script.mel ...]\n"
    "\n"
    "Runs scripts of the host's command language against one stand-in scene. Scripts and -c lines\n"
    "run in the order given; a failing one ends the run.\n"
    "\n"
    "options:\n"
    "  -c \"line\"          run one line of commands (separate commands with ';')\n"
    "  --workspace dir    the workspace: relative file names in commands are taken from it\n"
    "  --batch            run as the application's batch mode: no progress window, and plug-ins\n"
    "                     may register no commands (the Zel plug-in then has its nodes only)\n"
    "  --progress         print progress status lines to stderr even when it is no terminal\n"
    "                     (ZELHOST_PROGRESS=1 does the same, ZELHOST_PROGRESS=0 turns them off)\n"
    "  -h, --help         print this text\n"
    "\n"
    "Plug-ins: loadPlugin \"libzelplugin.so\" looks for the file along MAYA_PLUG_IN_PATH (folders\n"
    "separated by ':'), then beside zelhost and in ../plugin from there; a path is used as given.\n"
    "\n"
    "Errors: as in the application, a command that fails or shows an error stops its script. Run a\n"
    "command whose failure the script expects as 'catch <command>' or 'catch(`command`)' (result 1\n"
    "when it failed, 0 when not; the error is shown) or 'catchQuiet <command>' (the same without\n"
    "showing the error); the script goes on. A syntax error runs none of its script. Errors and\n"
    "warnings go to stderr; results, information and printed lines to stdout.\n"
    "\n"
    "Exit status: 0 when everything ran without an error or every error was caught, 1 when a\n"
    "script stopped or an error was shown that no catch caught (also while the plug-ins unload at\n"
    "the end, when simulation caches write their last frames), 2 on a usage error.\n"
    "\n"
    "Host commands besides the application's (createNode, setAttr, getAttr, connectAttr, file, ...):\n"
    "  hostImportObj file.obj [-n shapeName | -attr node.attr]   read an OBJ mesh\n"
    "  hostExportObj node.outMesh file.obj                        write a mesh as OBJ\n"
    "  hostWriteArray node.attr file                              write an array, one value a line\n"
    "  hostPlay -from 1 -to 48 [-step 1] [-pull plug] [-print plug]  play frames\n"
    "  hostCompute node.attr                                      compute one plug, give its status code\n"
    "  hostMayaState batch|interactive                            set the host's mode\n"
    "  hostProgress [-dump] [-reset] [-cancelAfter n] [-failReserve]\n"
    "                                    the progress window's record, a simulated cancel or refusal\n"
    "  hostMessages [-dump] [-clear]                              the message record\n"
    "  hostFault point [argument] [-count n] | hostFault -clear   fault injection for tests\n"
    "  hostFakePlugin name                                        a plug-in name taken as loaded (tests)\n";

bool liveProgressWanted(bool asked) {
    if (const char* env = std::getenv("ZELHOST_PROGRESS")) {
        if (std::strcmp(env, "0") == 0) return false;
        if (*env) return true;
    }
    return asked || ::isatty(STDERR_FILENO);
}

// As the application does on quitting: the plug-ins go, and with them their nodes' caches,
// which write their last frames now. A flush that fails shows an error, and so fails the run.
int quit(mayaapi::Host& host, int code) {
    host.unloadAllPlugins();
    return code != 0 ? code : host.errorCount() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool askedProgress = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--progress") askedProgress = true;
        if (a == "-c" || a == "--workspace") ++i;
    }
    // Past a file size limit (ulimit -f) a write fails with EFBIG instead of killing the host,
    // so the cache rolls its file back and the failure is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    mayaapi::Host host;
    host.setLiveProgress(liveProgressWanted(askedProgress));
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--batch") {
            if (!host.run("hostMayaState batch").status) return 2;
        } else if (a == "--progress") {
            continue;
        } else if (a == "--workspace") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zelhost: --workspace needs a folder\n");
                return 2;
            }
            std::string dir = argv[++i];
            std::string quoted = "\"";
            for (char c : dir) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            quoted += "\"";
            if (!host.run("workspace " + quoted).status) return 2;
        } else if (a == "-c") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zelhost: -c needs a command line\n");
                return 2;
            }
            any = true;
            if (!host.run(argv[++i]).status) return quit(host, 1);
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "zelhost: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            any = true;
            if (!host.runFile(a).status) return quit(host, 1);
        }
    }
    if (!any) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    return quit(host, 0);
}
