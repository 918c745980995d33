// Dependency graph: plug storage, connections, dirty propagation and pull evaluation.
//
// Design notes:
// - Storage is a tree per top-level attribute (PlugValue): array levels hold elements by
//   logical index in a std::map of unique_ptr, compounds hold children in a vector of
//   unique_ptr, so handles into it keep their address while other values change.
// - Propagation works on a list of plug keys with a visited set and re-reads the connection
//   tables at every step, so a compute may set attributes (and so propagate) while it runs.
// - Matrices of DAG nodes (matrix, worldMatrix, parentMatrix) and a mesh's worldMesh are
//   volatile: recomputed at every read; a moved transform dirties the connections leaving them.
#include "apiInternal.h"

#include <maya/MDataBlock.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace mayaapi {

// With attribute ids 5 and 6, the key (5,-1) contains (5,2) and also (5,2)(6,-1), while (5,2) does
// not contain (5,-1). The -1 works as a wildcard in the last step only.
bool PlugKey::isPrefixOf(const PlugKey& o) const {
    if (node != o.node || steps.size() > o.steps.size()) return false;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].first != o.steps[i].first) return false;
        // An array-level step (-1) contains every element of the same attribute.
        if (steps[i].second != o.steps[i].second && !(steps[i].second == -1 && i + 1 == steps.size())) return false;
    }
    return true;
}

// Keys hold serials and ids, not pointers, so they can stay in the connection tables and be
// compared after a node is gone. A plug without a node gets serial 0.
PlugKey keyOf(const MPlug& p) {
    PlugKey k;
    NodeRec* n = nodeOf(p.nodeHandle());
    k.node = n ? n->serial : 0;
    for (const auto& s : p.steps()) {
        AttrDef* a = attrOf(s.attr);
        k.steps.emplace_back(a ? a->id : 0, s.index);
    }
    return k;
}

namespace {
AttrDef* findAttrById(AttrDef* a, int id) {
    if (a->id == id) return a;
    for (auto& c : a->children)
        if (AttrDef* r = findAttrById(c.get(), id)) return r;
    return nullptr;
}
} // namespace

// The reverse of keyOf. It searches the live nodes one by one and gives a null plug when the node
// or one of the attributes is not found, so callers test for empty steps before using the result.
MPlug plugOf(const PlugKey& k) {
    NodeRec* n = nullptr;
    for (auto& sp : scene().nodes)
        if (sp->serial == k.node) {
            n = sp.get();
            break;
        }
    if (!n) return MPlug();
    std::vector<PlugStep> steps;
    for (auto& [id, index] : k.steps) {
        AttrDef* a = nullptr;
        for (auto& t : n->nodeType->attrs)
            if ((a = findAttrById(t.get(), id))) break;
        if (!a) return MPlug();
        steps.push_back({handleOf(a), index});
    }
    return MPlug(handleOf(n), std::move(steps));
}

std::unique_ptr<PlugValue> makeValue(const AttrDef* a, bool arrayLevel) {
    auto pv = std::make_unique<PlugValue>();
    // A whole array starts without elements; storage() adds them one at a time, calling back here
    // with arrayLevel false to get the layout of a single element.
    if (a->array && arrayLevel) return pv;
    if (a->kind == AttrKind::Compound) {
        for (auto& c : a->children) pv->children.push_back(makeValue(c.get(), c->array));
        return pv;
    }
    pv->v.n = a->defVal.n;
    pv->v.m = a->defVal.m;
    // Each plug gets its own copy of the default data, so editing one plug's value cannot alter
    // the attribute's default or another plug.
    if (a->defVal.data) pv->v.data = a->defVal.data->clone();
    return pv;
}

// Copies values only; the dirty and changed flags of dst are left for the caller to set.
void copyValue(PlugValue& dst, const PlugValue& src, const AttrDef* a, bool arrayLevel) {
    // Data crosses by value: the receiver must not see later changes of the sender's data.
    dst.v.n = src.v.n;
    dst.v.m = src.v.m;
    dst.v.data = src.v.data ? src.v.data->clone() : nullptr;
    if (a->array && arrayLevel) {
        // Elements are merged by logical index: those in src are added or overwritten, and those
        // found only in dst stay.
        for (auto& [i, e] : src.elements) {
            auto& d = dst.elements[i];
            if (!d) d = makeValue(a, false);
            copyValue(*d, *e, a, false);
        }
        return;
    }
    // The loop stops at the shortest of the three lists, so compounds of different size copy just
    // their common leading children.
    for (size_t i = 0; i < a->children.size() && i < src.children.size() && i < dst.children.size(); ++i)
        copyValue(*dst.children[i], *src.children[i], a->children[i].get(), a->children[i]->array);
}

// Overwrites both flags on the whole subtree, unlike setTree, which can add dirtiness but cannot
// clear it.
void markTree(PlugValue& pv, bool dirty, bool changed) {
    pv.dirty = dirty;
    pv.changed = changed;
    for (auto& [i, e] : pv.elements) markTree(*e, dirty, changed);
    for (auto& c : pv.children) markTree(*c, dirty, changed);
}

namespace {
void setTree(PlugValue& pv, bool dirty) { // dirty + changed on the whole subtree
    // An already dirty value stays dirty when dirty is false; otherwise a plain change notice
    // would cancel a pending recompute.
    pv.dirty = pv.dirty || dirty;
    pv.changed = true;
    for (auto& [i, e] : pv.elements) setTree(*e, dirty);
    for (auto& c : pv.children) setTree(*c, dirty);
}
// Looks below the plug as well, so that one dirty element is enough for pull() to compute the
// whole array it was asked for.
bool anyDirty(const PlugValue& pv) {
    if (pv.dirty) return true;
    for (auto& [i, e] : pv.elements)
        if (anyDirty(*e)) return true;
    for (auto& c : pv.children)
        if (anyDirty(*c)) return true;
    return false;
}
} // namespace

bool treeClean(const PlugValue& pv) {
    if (pv.dirty || pv.changed) return false;
    for (auto& [i, e] : pv.elements)
        if (!treeClean(*e)) return false;
    for (auto& c : pv.children)
        if (!treeClean(*c)) return false;
    return true;
}

// Walks the steps down the value tree. For a[2].b it takes the value of a, then element 2, then
// child b. With create set only missing array elements are made; an unknown attribute or a step
// that does not fit the definition still gives null.
PlugValue* storage(NodeRec* n, const MPlug& p, bool create) {
    if (!n || !n->alive || p.steps().empty()) return nullptr;
    const auto& steps = p.steps();
    AttrDef* a0 = attrOf(steps[0].attr);
    const int idx = a0 ? n->nodeType->indexOf(a0) : -1;
    if (idx < 0) return nullptr;
    // The node's values run parallel to its type's top-level attributes, so the index of the first
    // attribute is also the index of its storage.
    PlugValue* pv = n->values[static_cast<size_t>(idx)].get();
    for (size_t i = 0; i < steps.size(); ++i) {
        AttrDef* a = attrOf(steps[i].attr);
        if (!a) return nullptr;
        if (i > 0) {
            AttrDef* prev = attrOf(steps[i - 1].attr);
            if (prev->array && steps[i - 1].index < 0) return nullptr; // child of a whole array
            const int pos = prev->childPos(a);
            if (pos < 0 || pos >= static_cast<int>(pv->children.size())) return nullptr;
            pv = pv->children[static_cast<size_t>(pos)].get();
        }
        // An index below 0 on an array means the array as a whole, so pv stays at the level that
        // holds the elements.
        if (a->array && steps[i].index >= 0) {
            auto it = pv->elements.find(steps[i].index);
            if (it == pv->elements.end()) {
                if (!create) return nullptr;
                auto e = makeValue(a, false);
                if (a->isComputed()) markTree(*e, true, false); // a new output element must be computed
                it = pv->elements.emplace(steps[i].index, std::move(e)).first;
            }
            pv = it->second.get();
        } else if (!a->array && steps[i].index >= 0) {
            return nullptr;
        }
    }
    return pv;
}

PlugValue* storage(NodeRec* n, const PlugKey& k, bool create) { return storage(n, plugOf(k), create); }

bool isConnectedDst(const PlugKey& k) { return scene().dstToSrc.count(k) != 0; }

// Builds the path from the top attribute down to a. Only the last step receives index; the
// ancestors get -1, so for a child of an array attribute the resulting plug names no element and
// storage() returns null for it.
MPlug plugFor(NodeRec* n, const AttrDef* a, int index) {
    std::vector<const AttrDef*> chain;
    for (const AttrDef* x = a; x; x = x->parent) chain.push_back(x);
    std::reverse(chain.begin(), chain.end());
    std::vector<PlugStep> steps;
    for (size_t i = 0; i < chain.size(); ++i)
        steps.push_back({handleOf(const_cast<AttrDef*>(chain[i])), i + 1 == chain.size() ? index : -1});
    return MPlug(handleOf(n), std::move(steps));
}

std::string plugName(const MPlug& p, bool longNames) {
    NodeRec* n = nodeOf(p.nodeHandle());
    std::string s = n ? n->name : std::string("?");
    for (const auto& st : p.steps()) {
        AttrDef* a = attrOf(st.attr);
        s += ".";
        s += a ? (longNames ? a->longName : a->shortName) : std::string("?");
        if (st.index >= 0) s += "[" + std::to_string(st.index) + "]";
    }
    return s;
}

// Reads the text part by part between dots. The first part is looked up over the whole node type,
// each later one only among the direct children of the part before it.
MPlug parsePlug(const std::string& text, MStatus* status) {
    auto fail = [&]() {
        if (status) *status = MStatus::kInvalidParameter;
        return MPlug();
    };
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return fail();
    NodeRec* n = scene().findNode(text.substr(0, dot));
    if (!n) return fail();
    std::vector<PlugStep> steps;
    const AttrDef* prev = nullptr;
    size_t pos = dot + 1;
    while (pos <= text.size()) {
        size_t end = text.find('.', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        int index = -1;
        const size_t br = part.find('[');
        if (br != std::string::npos) {
            // For "a[3]" the bracket is at 1 and the size is 4, so one character, "3", is taken as
            // the number. A part that does not end in a bracket is refused.
            if (part.back() != ']') return fail();
            const std::string num = part.substr(br + 1, part.size() - br - 2);
            // Nine digits at most keep the number inside the range of int, so stoi cannot throw; a
            // sign or an empty pair of brackets is refused too.
            if (num.empty() || num.size() > 9 || num.find_first_not_of("0123456789") != std::string::npos)
                return fail();
            index = std::stoi(num);
            part = part.substr(0, br);
        }
        const AttrDef* a = nullptr;
        if (!prev) {
            a = n->nodeType->findAttr(part);
            if (a && a->parent) {
                // A child named directly ("translateX"): walk down from its parents.
                std::vector<const AttrDef*> chain;
                for (const AttrDef* x = a->parent; x; x = x->parent) chain.push_back(x);
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    // A child of an array needs to know which element it belongs to, and the short
                    // form has no place for that index.
                    if ((*it)->array) return fail();
                    steps.push_back({handleOf(const_cast<AttrDef*>(*it)), -1});
                }
            }
        } else {
            for (auto& c : prev->children)
                if (c->longName == part || c->shortName == part) {
                    a = c.get();
                    break;
                }
        }
        if (!a || (index >= 0 && !a->array)) return fail();
        steps.push_back({handleOf(const_cast<AttrDef*>(a)), index});
        prev = a;
        pos = end + 1;
    }
    if (status) *status = MStatus::kSuccess;
    return MPlug(handleOf(n), std::move(steps));
}

// ---- compute ---------------------------------------------------------------------------------

namespace {
// Judged by the top attribute, so an element such as worldMatrix[0] counts as well. These plugs do
// not depend on the dirty flag: pull() computes them each time it reaches its compute step.
bool isVolatile(const AttrDef* a) {
    const AttrDef* t = a->top();
    if (!t->owner) return false;
    const std::string& nm = t->longName;
    if (t->owner->dag && (nm == "worldMatrix" || nm == "parentMatrix" || nm == "matrix" || nm == "worldInverseMatrix"))
        return true;
    return t->owner->apiType == MFn::kMesh && nm == "worldMesh";
}

// Keeps the plug on the evaluation stack exactly as long as pull() is working on it. The
// destructor removes it on every return path; a key left behind would make later pulls report a
// cycle.
struct StackGuard {
    explicit StackGuard(const PlugKey& k) { scene().evalStack.push_back(k); }
    ~StackGuard() { scene().evalStack.pop_back(); }
};
} // namespace

// The type's built-in compute is asked first, and the plug-in's compute only when that answers
// kUnknownParameter. A node with neither therefore ends with kUnknownParameter, which pull() does
// not report as an error.
MStatus computePlug(NodeRec* n, const MPlug& p) {
    Scene& s = scene();
    MDataBlock block(n);
    MStatus st = MStatus::kUnknownParameter;
    if (n->nodeType->builtin) st = n->nodeType->builtin(*n, p, block);
    if (st == MStatus::kUnknownParameter && n->user) st = n->user->compute(p, block);
    s.lastStatus[keyOf(p)] = st.statusCode();
    // A compound child the node does not handle is asked again as its parent plug.
    if (st == MStatus::kUnknownParameter && p.steps().size() > 1 && n->alive) {
        // Dropping the last step turns node.translate.translateX into node.translate. Only one
        // level up is tried, with the same data block, and the parent's answer becomes the result
        // while both statuses are recorded.
        std::vector<PlugStep> up(p.steps().begin(), p.steps().end() - 1);
        MPlug parent(p.nodeHandle(), std::move(up));
        MStatus pst = MStatus::kUnknownParameter;
        if (n->nodeType->builtin) pst = n->nodeType->builtin(*n, parent, block);
        if (pst == MStatus::kUnknownParameter && n->user) pst = n->user->compute(parent, block);
        s.lastStatus[keyOf(parent)] = pst.statusCode();
        st = pst;
    }
    return st;
}

// Sources are tried in a fixed order: a connected ancestor, the plug's own connection, connections
// below it, and last the node's compute. The first two return early, so an incoming connection
// takes precedence over compute. Storage is fetched again after each nested pull or compute, as
// those may replace array elements and leave the old pointer dangling.
PlugValue* pull(const MPlug& p, MStatus* status) {
    Scene& s = scene();
    NodeRec* n = nodeOf(p.nodeHandle());
    if (status) *status = MStatus::kSuccess;
    if (!n || !n->alive || p.steps().empty()) {
        if (status) *status = MStatus::kInvalidParameter;
        return nullptr;
    }
    const PlugKey k = keyOf(p);
    PlugValue* pv = storage(n, p, true);
    if (!pv) {
        if (status) *status = MStatus::kInvalidParameter;
        return nullptr;
    }
    // The plug is already being evaluated further up the stack. Returning its present value ends
    // the recursion, and the status stays success.
    if (std::find(s.evalStack.begin(), s.evalStack.end(), k) != s.evalStack.end()) {
        s.log("warning", "Cycle on '" + plugName(p) + "' may not evaluate as expected.");
        return pv;
    }
    StackGuard guard(k);

    // An ancestor plug connected as a whole (a compound, or the element holding this child).
    for (size_t len = 1; len < k.steps.size(); ++len) {
        // For node.translate.translateX the only shorter key is node.translate. If that one is
        // connected, pulling it copies the whole compound, and the child is then read from the
        // refreshed storage.
        PlugKey up{k.node, {k.steps.begin(), k.steps.begin() + static_cast<long>(len)}};
        if (isConnectedDst(up)) {
            std::vector<PlugStep> st(p.steps().begin(), p.steps().begin() + static_cast<long>(len));
            pull(MPlug(p.nodeHandle(), std::move(st)));
            return storage(n, p, true);
        }
    }
    auto it = s.dstToSrc.find(k);
    if (it != s.dstToSrc.end()) {
        // A clean destination is returned as it is, without looking at its source. This relies on
        // propagate() and dirtyDagBelow() having marked it whenever something upstream changed.
        if (pv->dirty) {
            // The key is copied out of the table because the pull below may run a compute that
            // changes connections and so invalidates the iterator.
            const PlugKey src = it->second;
            MPlug sp = plugOf(src);
            PlugValue* spv = pull(sp);
            pv = storage(n, p, true); // the source's compute may have changed this node
            // When the source cannot be read, the old value is kept and the plug stays dirty, so
            // the next pull tries again.
            if (spv && pv) {
                const AttrDef* a = attrOf(p.steps().back().attr);
                copyValue(*pv, *spv, a, a->array && p.steps().back().index < 0);
                pv->dirty = false;
                pv->changed = true;
            }
        }
        return pv;
    }
    const AttrDef* a = attrOf(p.steps().back().attr);
    const bool arrayLevel = a->array && p.steps().back().index < 0;
    // Inside an array or compound: pull what is connected below this plug.
    if (arrayLevel || !a->children.empty()) {
        // The keys are collected before pulling, since a pull may change the connection table that
        // is being walked.
        std::vector<PlugKey> below;
        for (auto& [d, src] : s.dstToSrc)
            if (k.isPrefixOf(d) && !(d == k)) below.push_back(d);
        for (auto& d : below) pull(plugOf(d));
        pv = storage(n, p, true);
        if (!pv) return nullptr;
    }
    // A computed plug runs only when something in its tree is dirty. The flag is not cleared here
    // after the compute, so a plug that the node leaves dirty is computed again at the next pull.
    if (isVolatile(a) || (a->isComputed() && anyDirty(*pv))) {
        // Remembered so that an error shown during this compute, or during one nested in it, can
        // be recognised afterwards.
        const int errorsBefore = s.errorsShown;
        MStatus cs = computePlug(n, p);
        if (status) *status = cs;
        // As in the application, a compute that fails is an error of whatever pulled the plug
        // (a command reading it then fails); the plug keeps what the node left in it. When the
        // compute, or one it pulled, already showed an error, that error says why: a line of
        // our own per failed plug would only bury it. kUnknownParameter only says the node does
        // not compute this plug.
        if (cs != MStatus::kSuccess && cs != MStatus::kUnknownParameter && s.errorsShown == errorsBefore)
            s.log("error", "Evaluation of '" + plugName(p) + "' failed: " + cs.errorString().asChar());
        pv = storage(n, p, true);
    }
    return pv;
}

// ---- propagation -----------------------------------------------------------------------------

namespace {
// Both directions count: a change of node.a[2] concerns a connection leaving the whole of node.a,
// and a change of node.a concerns one leaving node.a[2]. The result is a copy, so callers may go
// on while the table changes.
std::vector<std::pair<PlugKey, PlugKey>> connectionsOverlapping(const PlugKey& k) {
    std::vector<std::pair<PlugKey, PlugKey>> out;
    for (auto& [src, dst] : scene().srcToDst)
        if (src.isPrefixOf(k) || k.isPrefixOf(src)) out.emplace_back(src, dst);
    return out;
}

NodeRec* nodeBySerial(uint64_t serial) {
    for (auto& n : scene().nodes)
        if (n->serial == serial) return n.get();
    return nullptr;
}

// Works breadth first from the given plugs: each one dirties the destinations of its connections,
// then the attributes it affects inside its node and their destinations. Nothing is computed here;
// the new values are made when pull() asks for them.
void propagate(std::deque<PlugKey> work) {
    std::set<PlugKey> visited(work.begin(), work.end());
    auto fanOut = [&](const PlugKey& k) {
        for (auto& [src, dst] : connectionsOverlapping(k)) {
            NodeRec* dn = nodeBySerial(dst.node);
            if (!dn) continue;
            // Each destination met is marked, even one seen before, but it is queued only once.
            // That second rule lets the loop end when connections form a ring.
            if (PlugValue* pv = storage(dn, dst, true)) setTree(*pv, true);
            if (visited.insert(dst).second) work.push_back(dst);
        }
    };
    while (!work.empty()) {
        PlugKey k = work.front();
        work.pop_front();
        NodeRec* n = nodeBySerial(k.node);
        if (!n) continue;
        fanOut(k);
        MPlug p = plugOf(k);
        if (p.steps().empty()) continue;
        // attributeAffects of the plug's attribute and of every ancestor attribute on its path.
        std::vector<AttrDef*> affected;
        for (const auto& st : p.steps()) {
            AttrDef* a = attrOf(st.attr);
            // A change of translateX has to trigger what translate affects too, so the ids of all
            // steps on the path are looked up.
            auto it = n->nodeType->affects.find(a->id);
            if (it != n->nodeType->affects.end()) affected.insert(affected.end(), it->second.begin(), it->second.end());
        }
        for (AttrDef* b : affected) {
            // The whole top attribute is marked, so an affected child dirties its entire compound
            // and an affected array all its existing elements.
            const AttrDef* top = b->top();
            MPlug bp = plugFor(n, top);
            if (PlugValue* pv = storage(n, bp, true)) setTree(*pv, true);
            fanOut(keyOf(bp));
        }
        // A moved transform moves everything below it.
        const AttrDef* a0 = attrOf(p.steps().front().attr);
        // The first step is compared, so a change of translateX alone counts as a change of
        // translate.
        if (n->nodeType->apiType == MFn::kTransform &&
            (a0->longName == "translate" || a0->longName == "rotate" || a0->longName == "scale"))
            dirtyDagBelow(n);
    }
}
} // namespace

// Visits n and all its DAG descendants. Their matrices need no flag themselves, being recomputed
// when read, but a connected destination copies its source only while dirty and would otherwise
// keep the old position.
void dirtyDagBelow(NodeRec* n) {
    std::deque<PlugKey> work;
    std::vector<NodeRec*> todo{n};
    while (!todo.empty()) {
        NodeRec* x = todo.back();
        todo.pop_back();
        // Types lacking one of these attributes are skipped, so transforms and meshes can share
        // the same list.
        for (const char* nm : {"matrix", "worldMatrix", "parentMatrix", "worldMesh"})
            if (AttrDef* a = x->nodeType->findAttr(nm)) work.push_back(keyOf(plugFor(x, a)));
        for (NodeRec* c : x->children) todo.push_back(c);
    }
    // Only the connections leaving the volatile matrices need marking.
    std::set<PlugKey> seen;
    std::deque<PlugKey> next;
    for (auto& k : work)
        for (auto& [src, dst] : connectionsOverlapping(k)) {
            NodeRec* dn = nodeBySerial(dst.node);
            if (!dn) continue;
            if (PlugValue* pv = storage(dn, dst, true)) setTree(*pv, true);
            // A destination can be reached from several nodes or matrices; the set keeps it from
            // being queued twice.
            if (seen.insert(dst).second) next.push_back(dst);
        }
    if (!next.empty()) propagate(std::move(next));
}

// To be called after the new value is stored. The plug itself is marked changed but not dirty,
// because a dirty flag would ask for the value just set to be replaced; only what lies downstream
// becomes dirty.
void valueChanged(const MPlug& p) {
    NodeRec* n = nodeOf(p.nodeHandle());
    if (!n) return;
    if (PlugValue* pv = storage(n, p, true)) pv->changed = true;
    propagate({keyOf(p)});
}

void dirtyPlug(const MPlug& p) {
    NodeRec* n = nodeOf(p.nodeHandle());
    if (!n) return;
    if (PlugValue* pv = storage(n, p, true)) {
        const AttrDef* a = attrOf(p.steps().back().attr);
        // Only values that can be brought back (connected or computed) become dirty.
        setTree(*pv, isConnectedDst(keyOf(p)) || a->isComputed());
    }
    propagate({keyOf(p)});
}

namespace {
// What an attribute carries, as the connection error names it.
std::string carriedType(const AttrDef* a) {
    // Typed attributes are the only kind to leave this switch without a name; the second one names
    // them by their data type.
    switch (a->kind) {
    case AttrKind::Message:
        return "message";
    case AttrKind::Matrix:
        return "matrix";
    case AttrKind::Unit:
        return "time";
    case AttrKind::Enum:
        return "enum";
    case AttrKind::Generic:
        return "generic";
    case AttrKind::Compound:
        return "compound of " + std::to_string(a->children.size());
    case AttrKind::Numeric:
        return "number";
    case AttrKind::Typed:
        break;
    }
    switch (a->dataType) {
    case MFnData::kMesh:
        return "mesh";
    case MFnData::kString:
        return "string";
    case MFnData::kMatrix:
        return "matrix";
    case MFnData::kStringArray:
        return "string array";
    case MFnData::kDoubleArray:
    case MFnData::kFloatArray:
    case MFnData::kIntArray:
        return "number array";
    case MFnData::kPointArray:
    case MFnData::kVectorArray:
        return "point array";
    case MFnData::kNurbsCurve:
        return "curve";
    default:
        return "data";
    }
}

// Whether a value of src's type can flow into dst, as the application allows: numbers, times
// and enums convert into each other; compounds match child by child; typed data needs the same
// data type (a matrix also fits typed matrix data); a message destination takes any source (it
// records the link only), a message source feeds only messages. Generic attributes and typed
// attributes of any type accept everything but messages.
bool typesConnect(const AttrDef* src, const AttrDef* dst) {
    const auto scalar = [](const AttrDef* a) {
        return a->kind == AttrKind::Numeric || a->kind == AttrKind::Unit || a->kind == AttrKind::Enum;
    };
    const auto matrix = [](const AttrDef* a) {
        return a->kind == AttrKind::Matrix || (a->kind == AttrKind::Typed && a->dataType == MFnData::kMatrix);
    };
    const auto open = [](const AttrDef* a) {
        return a->kind == AttrKind::Generic ||
               (a->kind == AttrKind::Typed && (a->dataType == MFnData::kAny || a->dataType == MFnData::kInvalid));
    };
    // The order of the tests matters. A message destination is accepted before message sources are
    // refused, so message to message passes, and the open kinds come before the strict pairings,
    // so a generic attribute can take a number or a matrix.
    if (dst->kind == AttrKind::Message) return true;
    if (src->kind == AttrKind::Message) return false;
    if (open(src) || open(dst)) return true;
    // If either side is a scalar, both must be. This also settles mixed pairs, so the later tests
    // no longer meet scalars.
    if (scalar(src) || scalar(dst)) return scalar(src) && scalar(dst);
    if (matrix(src) || matrix(dst)) return matrix(src) && matrix(dst);
    if (src->kind == AttrKind::Compound || dst->kind == AttrKind::Compound) {
        if (src->kind != dst->kind || src->children.size() != dst->children.size()) return false;
        for (size_t i = 0; i < src->children.size(); ++i)
            if (!typesConnect(src->children[i].get(), dst->children[i].get())) return false;
        return true;
    }
    // At this point both attributes are typed ones with a definite data type other than matrix.
    return src->dataType == dst->dataType;
}
} // namespace

// Access and type are checked before anything is altered, so those refusals leave existing links
// in place. A destination holds one source at most, while a source may feed many destinations.
MStatus connect(const MPlug& src, const MPlug& dst, bool force) {
    Scene& s = scene();
    NodeRec* sn = nodeOf(src.nodeHandle());
    NodeRec* dn = nodeOf(dst.nodeHandle());
    if (!sn || !dn || src.steps().empty() || dst.steps().empty()) return MStatus::kInvalidParameter;
    const AttrDef* sa = attrOf(src.steps().back().attr);
    const AttrDef* da = attrOf(dst.steps().back().attr);
    if (!sa->readable || !sa->top()->readable || !sa->connectable) {
        s.log("error", "The source attribute '" + plugName(src) + "' cannot be connected (not readable).");
        return MStatus::kFailure;
    }
    if (!da->writable || !da->top()->writable || !da->connectable) {
        s.log("error", "The destination attribute '" + plugName(dst) + "' cannot be connected (not writable).");
        return MStatus::kFailure;
    }
    if (!typesConnect(sa, da)) {
        s.log("error", "The attribute '" + plugName(src) + "' (" + carriedType(sa) + ") cannot be connected to '" +
                           plugName(dst) + "' (" + carriedType(da) + ").");
        return MStatus::kFailure;
    }
    const PlugKey sk = keyOf(src), dk = keyOf(dst);
    if (sk == dk) return MStatus::kInvalidParameter;
    auto it = s.dstToSrc.find(dk);
    if (it != s.dstToSrc.end()) {
        // Repeating an existing connection succeeds with a warning and leaves the tables alone, so
        // no duplicate entry reaches srcToDst.
        if (it->second == sk) {
            s.log("warning", "'" + plugName(src) + "' is already connected to '" + plugName(dst) + "'.");
            return MStatus::kSuccess;
        }
        if (!force) {
            s.log("error", "'" + plugName(dst) + "' already has an incoming connection from '" +
                               plugName(plugOf(it->second)) + "'.");
            return MStatus::kFailure;
        }
        MStatus d = disconnect(plugOf(it->second), dst);
        if (!d) return d;
    }
    // This must follow the forced disconnect: that may delete the destination's array element, and
    // the call here makes it again.
    if (!storage(sn, src, true) || !storage(dn, dst, true)) return MStatus::kInvalidParameter;
    // Shading groups are exclusive: an instance joining one leaves the group it was in.
    if (dn->nodeType->apiType == MFn::kShadingEngine && da->top()->longName == "dagSetMembers") {
        // The links to drop are gathered first, because disconnect() erases from the very range
        // being walked.
        std::vector<PlugKey> leave;
        for (auto [at, end] = s.srcToDst.equal_range(sk); at != end; ++at) {
            NodeRec* other = nodeOf(plugOf(at->second).nodeHandle());
            // Attribute ids are unique across the process, so an equal id means the same
            // definition even though the two plugs sit on different nodes.
            const bool member = at->second.steps.front().first == dk.steps.front().first; // dagSetMembers
            if (other && other->nodeType->apiType == MFn::kShadingEngine && member) leave.push_back(at->second);
        }
        for (const PlugKey& k : leave) disconnect(src, plugOf(k));
    }
    // Both tables describe the same links and have to change together: pull() looks up sources in
    // one, propagation finds destinations in the other.
    s.dstToSrc[dk] = sk;
    s.srcToDst.emplace(sk, dk);
    // Marking the destination dirty is what makes its next pull fetch the source's value; nothing
    // is copied at connection time.
    if (PlugValue* pv = storage(dn, dst, true)) setTree(*pv, true);
    propagate({dk});
    return MStatus::kSuccess;
}

MStatus disconnect(const MPlug& src, const MPlug& dst) {
    Scene& s = scene();
    const PlugKey sk = keyOf(src), dk = keyOf(dst);
    auto it = s.dstToSrc.find(dk);
    // Both ends must match. A destination fed by some other source is reported as not found and
    // keeps its link.
    if (it == s.dstToSrc.end() || !(it->second == sk)) return MStatus::kNotFound;
    s.dstToSrc.erase(it);
    // One source key can have many entries, so its run is searched for the one with this
    // destination.
    for (auto r = s.srcToDst.lower_bound(sk); r != s.srcToDst.end() && r->first == sk; ++r)
        if (r->second == dk) {
            s.srcToDst.erase(r);
            break;
        }
    NodeRec* dn = nodeOf(dst.nodeHandle());
    if (!dn || !dn->alive) return MStatus::kSuccess;
    const AttrDef* da = attrOf(dst.steps().back().attr);
    PlugValue* pv = storage(dn, dst, false);
    if (!pv) return MStatus::kSuccess;
    // With no source left there is nothing to fetch, so the plug keeps the value it last received
    // unless the disconnect behaviour below changes that.
    pv->dirty = false;
    if (da->disconnect == MFnAttribute::kDelete && da->array && dst.steps().back().index >= 0) {
        std::vector<PlugStep> up = dst.steps();
        up.back().index = -1;
        MPlug arrayPlug(dst.nodeHandle(), std::move(up));
        // Erasing the element destroys the storage pv points to, so this branch returns without
        // touching pv again. The change is announced from the array, as the element's own plug no
        // longer has storage.
        if (PlugValue* apv = storage(dn, arrayPlug, false)) apv->elements.erase(dst.steps().back().index);
        propagate({keyOf(arrayPlug)});
        return MStatus::kSuccess;
    }
    if (da->disconnect == MFnAttribute::kReset) {
        // A fresh default value of the same shape replaces the old one; for a whole array that
        // means no elements.
        auto fresh = makeValue(da, da->array && dst.steps().back().index < 0);
        pv->v = fresh->v;
        pv->children = std::move(fresh->children);
        if (da->array && dst.steps().back().index < 0) pv->elements.clear();
    }
    pv->changed = true;
    propagate({dk});
    return MStatus::kSuccess;
}

void removeNodeConnections(NodeRec* n) {
    Scene& s = scene();
    // Gathered in advance, because each disconnect() erases from the table. A link between two
    // plugs of this same node is listed once, as every destination has a single entry.
    std::vector<std::pair<PlugKey, PlugKey>> mine;
    for (auto& [dst, src] : s.dstToSrc)
        if (dst.node == n->serial || src.node == n->serial) mine.emplace_back(src, dst);
    for (auto& [src, dst] : mine) {
        MPlug sp = plugOf(src), dp = plugOf(dst);
        // plugOf() gives a plug without steps when a node or attribute can no longer be found.
        // disconnect() needs real plugs, so such links are taken out of both tables directly, with
        // no value reset and no propagation.
        if (!sp.steps().empty() && !dp.steps().empty())
            disconnect(sp, dp);
        else {
            s.dstToSrc.erase(dst);
            for (auto r = s.srcToDst.lower_bound(src); r != s.srcToDst.end() && r->first == src; ++r)
                if (r->second == dst) {
                    s.srcToDst.erase(r);
                    break;
                }
        }
    }
}

} // namespace mayaapi
