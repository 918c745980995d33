// Node function sets, DAG paths, node iteration and selection lists.
#include "apiInternal.h"

#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MItSelectionList.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>

using namespace mayaapi;

namespace {
// Resolves a handle to its node record and returns null when the handle has no record or the
// record's alive flag is off. A handle can still lead to a record that is no longer alive, so
// methods in this file that read or edit a node go through here first.
NodeRec* live(const MObject& o) {
    NodeRec* n = nodeOf(o);
    return n && n->alive ? n : nullptr;
}
} // namespace

// ---- MFnDependencyNode ----

MFnDependencyNode::MFnDependencyNode(const MObject& node, MStatus* st) {
    MStatus s = setObject(node);
    if (st) *st = s;
}
// The handle is stored even when the check fails, so a failed call still replaces the previous
// target. Methods that read the node test it again through live() and report failure themselves.
MStatus MFnDependencyNode::setObject(const MObject& node) {
    fObject = node;
    return live(node) ? MStatus::kSuccess : MStatus::kInvalidParameter;
}
// The function set moves to the new node only on success; after a failed creation it keeps its
// earlier target.
MObject MFnDependencyNode::create(const MString& typeName, const MString& name, MStatus* st) {
    MObject o = createNode(typeName.str(), name.str(), nullptr, st);
    if (!o.isNull()) fObject = o;
    return o;
}
MString MFnDependencyNode::name(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? MString(n->name) : MString();
}
// An empty name or a dead node fails and returns an empty string. The result is read back from the
// record after the rename, so callers should use the returned name rather than assume that the
// requested one was taken.
MString MFnDependencyNode::setName(const MString& name, bool, MStatus* st) {
    NodeRec* n = live(fObject);
    ok(st, n && name.length() > 0);
    if (!n || name.length() == 0) return MString();
    if (n->name != name.str()) scene().rename(n, name.str());
    return MString(n->name);
}
MTypeId MFnDependencyNode::typeId(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? n->nodeType->id : MTypeId();
}
MString MFnDependencyNode::typeName(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? MString(n->nodeType->name) : MString();
}
// A live node without a user object gives null together with a failed status, the same answer as a
// dead node.
MPxNode* MFnDependencyNode::userNode(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n && n->user);
    return n ? n->user : nullptr;
}
// Joins the node name and the attribute text and lets parsePlug resolve the result: "tx" on a node
// called "pCube1" is looked up as "pCube1.tx".
MPlug MFnDependencyNode::findPlug(const MString& name, bool, MStatus* st) const {
    NodeRec* n = live(fObject);
    if (!n) {
        ok(st, false);
        return MPlug();
    }
    MStatus s;
    MPlug p = parsePlug(n->name + "." + name.str(), &s);
    ok(st, s == MStatus::kSuccess);
    return p;
}
MPlug MFnDependencyNode::findPlug(const MObject& attr, bool, MStatus* st) const {
    NodeRec* n = live(fObject);
    AttrDef* a = attrOf(attr);
    // The owner is compared on the attribute that top() returns, and it must be this node's own
    // type. An attribute that belongs to another node type is refused before plugFor sees it.
    if (!n || !a || a->top()->owner != n->nodeType) {
        ok(st, false);
        return MPlug();
    }
    ok(st, true);
    return plugFor(n, a);
}
MObject MFnDependencyNode::attribute(const MString& name, MStatus* st) const {
    NodeRec* n = live(fObject);
    AttrDef* a = n ? n->nodeType->findAttr(name.str()) : nullptr;
    ok(st, a);
    return handleOf(a);
}
unsigned int MFnDependencyNode::attributeCount(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? static_cast<unsigned int>(n->nodeType->attrs.size()) : 0;
}
MObject MFnDependencyNode::attribute(unsigned int i, MStatus* st) const {
    NodeRec* n = live(fObject);
    const bool good = n && i < n->nodeType->attrs.size();
    ok(st, good);
    return good ? MObject(n->nodeType->attrs[i]) : MObject();
}
bool MFnDependencyNode::hasAttribute(const MString& name, MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n && n->nodeType->findAttr(name.str());
}
// Scans the whole scene connection table, so the cost grows with the scene and not with this node.
// Both ends are tested, because the node can be the destination of one link and the source of
// another.
MStatus MFnDependencyNode::getConnections(MPlugArray& plugs) const {
    plugs.clear();
    NodeRec* n = live(fObject);
    if (!n) return MStatus::kInvalidParameter;
    // A source plug that drives two destinations appears in two table entries; the set makes sure
    // it is appended once.
    std::set<PlugKey> seen;
    for (auto& [dst, src] : scene().dstToSrc) {
        if (dst.node == n->serial && seen.insert(dst).second) plugs.append(plugOf(dst));
        if (src.node == n->serial && seen.insert(src).second) plugs.append(plugOf(src));
    }
    return MStatus::kSuccess;
}

// ---- MDagPath ----

MStatus MDagPath::getAPathTo(const MObject& node, MDagPath& path) {
    NodeRec* n = live(node);
    path.fNodes.clear();
    if (!n || !n->nodeType->dag) return MStatus::kInvalidParameter;
    // Inserting at the front while climbing leaves the root first and the node itself last, for
    // example group, transform, shape. The other path methods treat the back entry as the node
    // that the path points to.
    for (NodeRec* x = n; x; x = x->parent) path.fNodes.insert(path.fNodes.begin(), handleOf(x));
    return MStatus::kSuccess;
}
// Looks at the last node alone, so a dead ancestor is not noticed here. The status reports success
// even when the answer is false.
bool MDagPath::isValid(MStatus* st) const {
    ok(st, true);
    return !fNodes.empty() && live(fNodes.back());
}
MObject MDagPath::node(MStatus* st) const {
    ok(st, !fNodes.empty());
    return fNodes.empty() ? MObject() : fNodes.back();
}
// Searches from the end towards the root. A path ending in a shape gives the transform above it,
// and a path ending in a transform gives that transform.
MObject MDagPath::transform(MStatus* st) const {
    for (auto it = fNodes.rbegin(); it != fNodes.rend(); ++it)
        if (it->hasFn(MFn::kTransform)) {
            ok(st, true);
            return *it;
        }
    ok(st, false);
    return MObject();
}
unsigned int MDagPath::length(MStatus* st) const {
    ok(st, true);
    return static_cast<unsigned int>(fNodes.size());
}
// Removes nodes from the end. Popping exactly the full length leaves an empty path, while a larger
// count is refused and changes nothing.
MStatus MDagPath::pop(unsigned int count) {
    if (count > fNodes.size()) return MStatus::kInvalidParameter;
    fNodes.resize(fNodes.size() - count);
    return MStatus::kSuccess;
}
MStatus MDagPath::push(const MObject& child) {
    NodeRec* c = live(child);
    // An empty path accepts a node without a parent, and a filled path accepts a direct child of
    // its last node. This keeps the stored chain in step with the parent links, with no level
    // skipped.
    if (!c || (fNodes.empty() ? c->parent != nullptr : c->parent != nodeOf(fNodes.back())))
        return MStatus::kInvalidParameter;
    fNodes.push_back(child);
    return MStatus::kSuccess;
}
unsigned int MDagPath::childCount(MStatus* st) const {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    ok(st, n);
    return n ? static_cast<unsigned int>(n->children.size()) : 0;
}
MObject MDagPath::child(unsigned int i, MStatus* st) const {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    const bool good = n && i < n->children.size();
    ok(st, good);
    return good ? handleOf(n->children[i]) : MObject();
}
// A path already at a shape succeeds unchanged. Otherwise exactly one child must be a shape: none
// or a second one gives kFailure, and the path stays as it was because the push comes after the
// search.
MStatus MDagPath::extendToShape() {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    if (!n) return MStatus::kInvalidParameter;
    if (n->nodeType->shape) return MStatus::kSuccess;
    NodeRec* shape = nullptr;
    for (NodeRec* c : n->children)
        if (c->nodeType->shape) {
            if (shape) return MStatus::kFailure;
            shape = c;
        }
    if (!shape) return MStatus::kFailure;
    fNodes.push_back(handleOf(shape));
    return MStatus::kSuccess;
}
// The index runs over the whole child list, as in child(), so child transforms take up positions
// too. Pointing it at a child that is not a shape is refused.
MStatus MDagPath::extendToShapeDirectlyBelow(unsigned int i) {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    if (!n || i >= n->children.size() || !n->children[i]->nodeType->shape) return MStatus::kInvalidParameter;
    fNodes.push_back(handleOf(n->children[i]));
    return MStatus::kSuccess;
}
// Joins the current names of the stored chain, for example "|group1|pCube1|pCubeShape1". If a node
// is reparented after the path was taken, this still follows the old chain, unlike
// MFnDagNode::fullPathName, which asks fullPath about the node.
MString MDagPath::fullPathName(MStatus* st) const {
    ok(st, !fNodes.empty());
    std::string s;
    for (auto& o : fNodes)
        if (NodeRec* n = nodeOf(o)) s += "|" + n->name;
    return MString(s);
}
MString MDagPath::partialPathName(MStatus* st) const {
    ok(st, !fNodes.empty());
    NodeRec* n = fNodes.empty() ? nullptr : nodeOf(fNodes.back());
    return n ? MString(partialPath(n)) : MString();
}
MMatrix MDagPath::inclusiveMatrix(MStatus* st) const {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    ok(st, n);
    return n ? worldMatrix(n) : MMatrix();
}
// The last node's own matrix is left out by asking for the parent's world matrix. The parent comes
// from the node record and not from the stored chain; a root node has none and gets a default
// matrix.
MMatrix MDagPath::exclusiveMatrix(MStatus* st) const {
    NodeRec* n = fNodes.empty() ? nullptr : live(fNodes.back());
    ok(st, n);
    return n && n->parent ? worldMatrix(n->parent) : MMatrix();
}
bool MDagPath::operator==(const MDagPath& o) const { return fNodes == o.fNodes; }

// ---- MFnDagNode / MFnTransform ----

MFnDagNode::MFnDagNode(const MObject& node, MStatus* st) {
    MStatus s = setObject(node);
    if (st) *st = s;
}
MFnDagNode::MFnDagNode(const MDagPath& path, MStatus* st) {
    MStatus s = setObject(path);
    if (st) *st = s;
}
MStatus MFnDagNode::setObject(const MObject& node) {
    fObject = node;
    NodeRec* n = live(node);
    return n && n->nodeType->dag ? MStatus::kSuccess : MStatus::kInvalidParameter;
}
MStatus MFnDagNode::setObject(const MDagPath& path) { return setObject(path.node()); }
MObject MFnDagNode::create(const MString& typeName, const MObject& parent, MStatus* st) {
    return create(typeName, MString(), parent, st);
}
// A given parent makes the call return the new node itself. Without one, a new shape is replaced
// by its transform in both the result and fObject, so later calls on this function set act on the
// transform.
MObject MFnDagNode::create(const MString& typeName, const MString& name, const MObject& parent, MStatus* st) {
    MObject o = createNode(typeName.str(), name.str(), live(parent), st);
    if (!o.isNull()) {
        NodeRec* n = nodeOf(o);
        // With no parent given, the host answers the transform it made above a shape.
        if (parent.isNull() && n->nodeType->shape && n->parent) o = handleOf(n->parent);
        fObject = o;
    }
    return o;
}
unsigned int MFnDagNode::parentCount(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n && n->parent ? 1 : 0;
}
// A node record has a single parent link, so index 0 is the one valid index, and a root node fails
// even for that.
MObject MFnDagNode::parent(unsigned int i, MStatus* st) const {
    NodeRec* n = live(fObject);
    const bool good = n && n->parent && i == 0;
    ok(st, good);
    return good ? handleOf(n->parent) : MObject();
}
unsigned int MFnDagNode::childCount(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? static_cast<unsigned int>(n->children.size()) : 0;
}
MObject MFnDagNode::child(unsigned int i, MStatus* st) const {
    NodeRec* n = live(fObject);
    const bool good = n && i < n->children.size();
    ok(st, good);
    return good ? handleOf(n->children[i]) : MObject();
}
// Moves a node under this transform. The position and the flag are ignored: the child goes to the
// end of the list, and adding a node that is already a child moves it to the end.
MStatus MFnDagNode::addChild(MObject& child, unsigned int, bool) {
    NodeRec* n = live(fObject);
    NodeRec* c = live(child);
    if (!n || !c || !c->nodeType->dag || n->nodeType->apiType != MFn::kTransform) return MStatus::kInvalidParameter;
    // Climbs from the new parent to the root looking for the child, which also catches adding a
    // node to itself. With A above B, adding A under B meets A on the second step and is refused;
    // accepting it would make a loop that walks along the parent links never leave.
    for (NodeRec* x = n; x; x = x->parent)
        if (x == c) return MStatus::kInvalidParameter;
    // The old parent's list is updated while c->parent still names it. dirtyDagBelow comes last,
    // when both links already describe the new position.
    if (c->parent) std::erase(c->parent->children, c);
    c->parent = n;
    n->children.push_back(c);
    dirtyDagBelow(c);
    return MStatus::kSuccess;
}
MString MFnDagNode::fullPathName(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? MString(fullPath(n)) : MString();
}
MString MFnDagNode::partialPathName(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? MString(partialPath(n)) : MString();
}
MStatus MFnDagNode::getPath(MDagPath& path) const { return MDagPath::getAPathTo(fObject, path); }
MDagPath MFnDagNode::dagPath(MStatus* st) const {
    MDagPath p;
    MStatus s = getPath(p);
    if (st) *st = s;
    return p;
}
MMatrix MFnDagNode::transformationMatrix(MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    return n ? localMatrix(n) : MMatrix();
}

MFnTransform::MFnTransform(const MObject& node, MStatus* st) {
    MStatus s = setObject(node);
    if (st) *st = s;
}
MFnTransform::MFnTransform(const MDagPath& path, MStatus* st) {
    MStatus s = setObject(path.node());
    if (st) *st = s;
}
// Stricter than the base class version: the node must be a transform. The path constructor passes
// path.node() here, so a path ending in a shape is refused and not moved up to its transform.
MStatus MFnTransform::setObject(const MObject& node) {
    fObject = node;
    return node.hasFn(MFn::kTransform) && live(node) ? MStatus::kSuccess : MStatus::kInvalidParameter;
}
MObject MFnTransform::create(const MObject& parent, MStatus* st) { return MFnDagNode::create("transform", parent, st); }
MVector MFnTransform::getTranslation(MSpace::Space space, MStatus* st) const {
    NodeRec* n = live(fObject);
    ok(st, n);
    if (!n) return MVector();
    // Matrices use row vectors, so the translation sits in row 3, columns 0 to 2. Spaces other
    // than kWorld get the local matrix.
    const MMatrix m = space == MSpace::kWorld ? worldMatrix(n) : localMatrix(n);
    return MVector(m(3, 0), m(3, 1), m(3, 2));
}
// Writes the three children of "translate" one at a time. It stops at the first one that fails,
// and components written before that keep their new values.
MStatus MFnTransform::setTranslation(const MVector& v, MSpace::Space) {
    NodeRec* n = live(fObject);
    if (!n) return MStatus::kInvalidParameter;
    MPlug p = plugFor(n, n->nodeType->findAttr("translate"));
    for (unsigned int i = 0; i < 3; ++i) {
        MPlug c = p.child(i);
        MStatus s = c.setValue(v[i]);
        if (!s) return s;
    }
    return MStatus::kSuccess;
}

// ---- node iteration ----

MItDependencyNodes::MItDependencyNodes(MFn::Type filter, MStatus* st) {
    MStatus s = reset(filter);
    if (st) *st = s;
}
bool MItDependencyNodes::isDone(MStatus* st) const {
    ok(st, true);
    return fPos >= fNodes.size();
}
MStatus MItDependencyNodes::next() {
    if (fPos < fNodes.size()) ++fPos;
    return MStatus::kSuccess;
}
// Collects the matching nodes into a list up front, so nodes created during the loop are not
// visited and do not disturb the position. kInvalid as the filter takes every node.
MStatus MItDependencyNodes::reset(MFn::Type filter) {
    fNodes.clear();
    fPos = 0;
    for (auto& n : scene().nodes)
        if (filter == MFn::kInvalid || n->hasFn(filter)) fNodes.push_back(MObject(n));
    return MStatus::kSuccess;
}
MObject MItDependencyNodes::thisNode(MStatus* st) const {
    const bool good = fPos < fNodes.size();
    ok(st, good);
    return good ? fNodes[fPos] : MObject();
}

// ---- selection lists ----

MStatus MSelectionList::add(const MObject& node, bool merge) {
    NodeRec* n = live(node);
    if (!n) return MStatus::kInvalidParameter;
    // DAG nodes go through the path overload, so their items carry a path, and getDagPath depends
    // on that. Other nodes are stored with an empty path.
    if (n->nodeType->dag) {
        MDagPath p;
        MDagPath::getAPathTo(node, p);
        return add(p, MObject(), merge);
    }
    if (merge && hasItem(node)) return MStatus::kSuccess;
    fItems.push_back({node, MDagPath(), MObject(), MPlug()});
    return MStatus::kSuccess;
}
MStatus MSelectionList::add(const MDagPath& path, const MObject& component, bool merge) {
    MObject node = path.node();
    if (!live(node)) return MStatus::kInvalidParameter;
    // Merging compares node and component, so the same shape can be listed once per distinct
    // component. A duplicate counts as success and leaves the list unchanged.
    if (merge)
        for (auto& it : fItems)
            if (it.node == node && it.component == component) return MStatus::kSuccess;
    fItems.push_back({node, path, component, MPlug()});
    return MStatus::kSuccess;
}
// Text with a dot is taken as a plug. Other text is matched as a glob against node names, so
// "pCube*" can add several nodes; if it holds a '|', it may also equal a full path such as
// "|group1|pCube1", without wildcards. No match is an error.
MStatus MSelectionList::add(const MString& pattern, bool) {
    const std::string& pat = pattern.str();
    if (pat.find('.') != std::string::npos) {
        MStatus s;
        MPlug p = parsePlug(pat, &s);
        if (!s) return MStatus::kInvalidParameter;
        return add(p);
    }
    bool any = false;
    for (auto& n : scene().nodes)
        if (globMatch(pat, n->name) || (pat.find('|') != std::string::npos && fullPath(n.get()) == pat)) {
            add(MObject(n));
            any = true;
        }
    return any ? MStatus::kSuccess : MStatus::kInvalidParameter;
}
MStatus MSelectionList::add(const MPlug& plug, bool) {
    if (plug.isNull()) return MStatus::kInvalidParameter;
    MDagPath path;
    // The status is ignored on purpose: for a plug on a non-DAG node the path comes back empty,
    // which is the right content for the item.
    MDagPath::getAPathTo(plug.node(), path);
    fItems.push_back({plug.node(), path, MObject(), plug});
    return MStatus::kSuccess;
}
// Later items move down by one, so a loop that removes while counting upwards would skip the item
// after each removal.
MStatus MSelectionList::remove(unsigned int i) {
    if (i >= fItems.size()) return MStatus::kInvalidParameter;
    fItems.erase(fItems.begin() + i);
    return MStatus::kSuccess;
}
MStatus MSelectionList::clear() {
    fItems.clear();
    return MStatus::kSuccess;
}
unsigned int MSelectionList::length(MStatus* st) const {
    ok(st, true);
    return static_cast<unsigned int>(fItems.size());
}
MStatus MSelectionList::getDependNode(unsigned int i, MObject& node) const {
    if (i >= fItems.size()) return MStatus::kInvalidParameter;
    node = fItems[i].node;
    return MStatus::kSuccess;
}
MStatus MSelectionList::getDagPath(unsigned int i, MDagPath& path, MObject& comp) const {
    if (i >= fItems.size() || fItems[i].path.length() == 0) return MStatus::kInvalidParameter;
    path = fItems[i].path;
    comp = fItems[i].component;
    return MStatus::kSuccess;
}
MStatus MSelectionList::getDagPath(unsigned int i, MDagPath& path) const {
    MObject c;
    return getDagPath(i, path, c);
}
MStatus MSelectionList::getPlug(unsigned int i, MPlug& plug) const {
    if (i >= fItems.size() || fItems[i].plug.isNull()) return MStatus::kInvalidParameter;
    plug = fItems[i].plug;
    return MStatus::kSuccess;
}
// The number of strings can differ from length(). A component item gives one string per element,
// so vertices 0 and 3 of a shape under pCube1 become "pCube1.vtx[0]" and "pCube1.vtx[3]", and an
// item whose node has no record gives none.
MStatus MSelectionList::getSelectionStrings(MStringArray& strings) const {
    strings.clear();
    for (auto& it : fItems) {
        NodeRec* n = nodeOf(it.node);
        if (!n) continue;
        if (!it.plug.isNull()) {
            strings.append(it.plug.name());
            continue;
        }
        auto* comp = dynamic_cast<ComponentObj*>(it.component.impl());
        if (!comp) {
            strings.append(MString(n->name));
            continue;
        }
        // Components are shown on the transform above the shape.
        const std::string owner = n->nodeType->shape && n->parent ? n->parent->name : n->name;
        const char* kind = comp->componentType == MFn::kMeshVertComponent   ? "vtx"
                           : comp->componentType == MFn::kMeshEdgeComponent ? "e"
                                                                            : "f";
        for (int e : comp->elements) strings.append(MString(owner + "." + kind + "[" + std::to_string(e) + "]"));
    }
    return MStatus::kSuccess;
}
// Compares nodes alone, so an item that holds a component or a plug of the node counts as well.
bool MSelectionList::hasItem(const MObject& node, MStatus* st) const {
    ok(st, true);
    for (auto& it : fItems)
        if (it.node == node) return true;
    return false;
}

MItSelectionList::MItSelectionList(const MSelectionList& list, MFn::Type filter, MStatus* st)
    : fList(list), fFilter(filter) {
    ok(st, true);
    // Moves to the first match before the caller looks. The constructor, next() and reset() all
    // end with skip(), so the position is at a matching item or past the end.
    skip();
}
namespace {
// With a mesh filter a transform whose first shape child is a mesh counts as that mesh.
bool matches(const MSelectionList::Item& it, MFn::Type filter, MDagPath* extended) {
    // The direct match comes first, so a node that passes the filter itself keeps its path
    // unextended. The extended argument may be null when just the answer is wanted, as in skip().
    if (filter == MFn::kInvalid || it.node.hasFn(filter)) {
        if (extended) *extended = it.path;
        return true;
    }
    NodeRec* n = nodeOf(it.node);
    if (filter == MFn::kMesh && n && n->nodeType->apiType == MFn::kTransform)
        for (NodeRec* c : n->children)
            if (c->nodeType->shape) {
                // The first shape child decides. If it is not a mesh, the transform is rejected
                // even when a mesh follows later in the child list.
                if (c->nodeType->apiType != MFn::kMesh) return false;
                if (extended) {
                    *extended = it.path;
                    extended->push(handleOf(c));
                }
                return true;
            }
    return false;
}
} // namespace
void MItSelectionList::skip() {
    while (fPos < fList.items().size() && !matches(fList.items()[fPos], fFilter, nullptr)) ++fPos;
}
bool MItSelectionList::isDone(MStatus* st) const {
    ok(st, true);
    return fPos >= fList.items().size();
}
MStatus MItSelectionList::next() {
    if (fPos < fList.items().size()) ++fPos;
    skip();
    return MStatus::kSuccess;
}
MStatus MItSelectionList::reset() {
    fPos = 0;
    skip();
    return MStatus::kSuccess;
}
MStatus MItSelectionList::getDagPath(MDagPath& path, MObject& comp) const {
    if (isDone()) return MStatus::kFailure;
    const auto& it = fList.items()[fPos];
    if (it.path.length() == 0) return MStatus::kFailure;
    // skip() has already accepted this item, so the call is repeated for the path it writes. For a
    // transform accepted by the mesh filter, that path ends at the mesh shape.
    matches(it, fFilter, &path);
    comp = it.component;
    return MStatus::kSuccess;
}
MStatus MItSelectionList::getDagPath(MDagPath& path) const {
    MObject c;
    return getDagPath(path, c);
}
// Returns the stored node as it was added. Under a mesh filter this can be the transform, while
// getDagPath gives a path down to its mesh.
MStatus MItSelectionList::getDependNode(MObject& node) const {
    if (isDone()) return MStatus::kFailure;
    node = fList.items()[fPos].node;
    return MStatus::kSuccess;
}
MItSelectionList::selItemType MItSelectionList::itemType(MStatus* st) const {
    ok(st, !isDone());
    if (isDone()) return kUnknownItem;
    const auto& it = fList.items()[fPos];
    // The plug is tested first because a plug item on a DAG node also carries a path and would
    // otherwise be reported as a DAG item.
    if (!it.plug.isNull()) return kPlugSelectionItem;
    return it.path.length() ? kDagSelectionItem : kDNselectionItem;
}
