"""The structure the feature definition schema (FeatureDefinition.xsd, DataTypes.xsd,
Constraints.xsd) gives a feature definition, and the gRPC mapping a definition implies, as checks.
Each check returns a list of faults, empty for a sound definition."""

import re
import xml.etree.ElementTree as ET

NS = "{http://www.sila-standard.org}"
XSI = "{http://www.w3.org/2001/XMLSchema-instance}"
IDENTIFIER = re.compile(r"[A-Z][a-zA-Z0-9]*\Z")
VERSION = re.compile(r"\d+\.\d+\Z")
ORIGINATOR = re.compile(r"[a-z][a-z.]*\Z")
DECIMAL = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)\Z")
INTEGER = re.compile(r"[+-]?\d+\Z")
POSITIVE = re.compile(r"\+?0*[1-9]\d*\Z")
BASIC = {"String", "Integer", "Real", "Boolean", "Binary", "Date", "Time", "Timestamp", "Any"}
SI_UNITS = {"Dimensionless", "Meter", "Kilogram", "Second", "Ampere", "Kelvin", "Mole", "Candela"}
FQI_KINDS = {"FeatureIdentifier", "CommandIdentifier", "CommandParameterIdentifier", "CommandResponseIdentifier",
             "IntermediateCommandResponseIdentifier", "DefinedExecutionErrorIdentifier", "PropertyIdentifier",
             "TypeIdentifier", "MetadataIdentifier"}
# The feature's content after Identifier, DisplayName and Description, in the schema's order.
CONTENT = ["Command", "Property", "Metadata", "DefinedExecutionError", "DataTypeDefinition"]
CONSTRAINTS = {"Length", "MinimalLength", "MaximalLength", "Set", "Pattern", "MaximalExclusive", "MaximalInclusive",
               "MinimalExclusive", "MinimalInclusive", "Unit", "ContentType", "ElementCount", "MinimalElementCount",
               "MaximalElementCount", "FullyQualifiedIdentifier", "Schema", "AllowedTypes"}


def local(element):
    return element.tag[len(NS):] if element.tag.startswith(NS) else element.tag


class Checker:
    def __init__(self):
        self.faults = []

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def sequence(self, element, where, names, optional=(), repeated=()):
        """Children in exactly this order; names in optional may be absent, in repeated may repeat."""
        children = list(element)
        index = 0
        for name in names:
            count = 0
            while index < len(children) and local(children[index]) == name:
                count += 1
                index += 1
            if count == 0 and name not in optional and name not in repeated:
                self.fault(where, f"missing <{name}> (or out of order)")
            if count > 1 and name not in repeated:
                self.fault(where, f"<{name}> more than once")
        for extra in children[index:]:
            self.fault(where, f"unexpected <{local(extra)}> (or out of order)")
        for child in children:
            if not child.tag.startswith(NS):
                self.fault(where, f"<{child.tag}> is outside the SiLA namespace")
        return children

    def text(self, element, name):
        child = element.find(NS + name)
        return (child.text or "").strip() if child is not None else ""

    def head(self, element, where):
        identifier = self.text(element, "Identifier")
        if not IDENTIFIER.match(identifier) or len(identifier) > 255:
            self.fault(where, f"identifier {identifier!r} does not match [A-Z][a-zA-Z0-9]* (at most 255)")
        if len(self.text(element, "DisplayName")) > 255:
            self.fault(where, "display name longer than 255")
        return identifier

    def element(self, element, where, types):
        """A SiLAElement: Identifier, DisplayName, Description, DataType."""
        self.sequence(element, where, ["Identifier", "DisplayName", "Description", "DataType"])
        identifier = self.head(element, where)
        data_type = element.find(NS + "DataType")
        if data_type is not None:
            self.data_type(data_type, f"{where}/{identifier}", types)
        return identifier

    def data_type(self, data_type, where, types):
        children = list(data_type)
        if len(children) != 1:
            self.fault(where, f"a DataType holds exactly one of Basic, List, Structure, Constrained, DataTypeIdentifier, not {len(children)}")
            return
        kind, child = local(children[0]), children[0]
        if kind == "Basic":
            if (child.text or "").strip() not in BASIC:
                self.fault(where, f"unknown basic type {child.text!r}")
        elif kind == "List":
            self.sequence(child, where + "/List", ["DataType"])
            if child.find(NS + "DataType") is not None:
                self.data_type(child.find(NS + "DataType"), where + "/List", types)
        elif kind == "Structure":
            elements = self.sequence(child, where + "/Structure", ["Element"], repeated=("Element",))
            for e in elements:
                if local(e) == "Element":
                    self.element(e, where + "/Structure", types)
        elif kind == "Constrained":
            self.sequence(child, where + "/Constrained", ["DataType", "Constraints"])
            if child.find(NS + "DataType") is not None:
                self.data_type(child.find(NS + "DataType"), where + "/Constrained", types)
            if child.find(NS + "Constraints") is not None:
                self.constraints(child.find(NS + "Constraints"), where + "/Constraints")
        elif kind == "DataTypeIdentifier":
            name = (child.text or "").strip()
            if name not in types:
                self.fault(where, f"DataTypeIdentifier {name!r} names no DataTypeDefinition of the feature")
        else:
            self.fault(where, f"unknown data type element <{kind}>")

    def constraints(self, constraints, where):
        seen = set()
        for c in constraints:
            name = local(c)
            value = (c.text or "").strip()
            if name not in CONSTRAINTS:
                self.fault(where, f"unknown constraint <{name}>")
                continue
            if name in seen:
                self.fault(where, f"constraint <{name}> twice")
            seen.add(name)
            if name in ("Length", "MinimalLength", "MaximalLength", "ElementCount", "MinimalElementCount",
                        "MaximalElementCount") and not POSITIVE.match(value):
                self.fault(where, f"<{name}> {value!r} is no positive integer")
            elif name == "Set":
                if not self.sequence(c, where + "/Set", ["Value"], repeated=("Value",)):
                    self.fault(where, "<Set> without values")
            elif name == "Unit":
                parts = self.sequence(c, where + "/Unit", ["Label", "Factor", "Offset", "UnitComponent"],
                                      repeated=("UnitComponent",))
                for p in parts:
                    pname, ptext = local(p), (p.text or "").strip()
                    if pname in ("Factor", "Offset") and not DECIMAL.match(ptext):
                        self.fault(where, f"unit <{pname}> {ptext!r} is no xs:decimal")
                    if pname == "UnitComponent":
                        self.sequence(p, where + "/UnitComponent", ["SIUnit", "Exponent"])
                        if self.text(p, "SIUnit") not in SI_UNITS:
                            self.fault(where, f"unknown SI unit {self.text(p, 'SIUnit')!r}")
                        if not INTEGER.match(self.text(p, "Exponent")):
                            self.fault(where, "unit exponent is no integer")
            elif name == "FullyQualifiedIdentifier" and value not in FQI_KINDS:
                self.fault(where, f"unknown fully qualified identifier kind {value!r}")
            elif name == "Schema":
                parts = [local(p) for p in c]
                if len(parts) != 2 or parts[0] != "Type" or parts[1] not in ("Url", "Inline"):
                    self.fault(where, f"<Schema> holds Type then Url or Inline, not {parts}")
                elif self.text(c, "Type") not in ("Xml", "Json"):
                    self.fault(where, "schema type is neither Xml nor Json")

    def errors(self, element, where, defined):
        block = element.find(NS + "DefinedExecutionErrors")
        if block is None:
            return
        ids = self.sequence(block, where + "/DefinedExecutionErrors", ["Identifier"], repeated=("Identifier",))
        if not ids:
            self.fault(where, "<DefinedExecutionErrors> without an identifier")
        for i in ids:
            if (i.text or "").strip() not in defined:
                self.fault(where, f"error {i.text!r} is not defined in the feature")


def check_structure(xml_text):
    """Faults of a feature definition against the schema's structure."""
    c = Checker()
    try:
        root = ET.fromstring(xml_text)
    except ET.ParseError as e:
        return [f"not well-formed: {e}"]
    if root.tag != NS + "Feature":
        return [f"the root is <{root.tag}>, not <Feature> in the SiLA namespace"]
    attributes = dict(root.attrib)
    for required in ("SiLA2Version", "FeatureVersion", "Originator"):
        if required not in attributes:
            c.fault("Feature", f"attribute {required} is missing")
    if "SiLA2Version" in attributes and not VERSION.match(attributes["SiLA2Version"]):
        c.fault("Feature", "SiLA2Version is not major.minor")
    if "FeatureVersion" in attributes and not VERSION.match(attributes["FeatureVersion"]):
        c.fault("Feature", "FeatureVersion is not major.minor")
    for name in ("Originator", "Category"):
        if name in attributes and not ORIGINATOR.match(attributes[name]):
            c.fault("Feature", f"{name} {attributes[name]!r} does not match [a-z][a-z.]*")
    if attributes.get("MaturityLevel", "Draft") not in ("Draft", "Verified", "Normative"):
        c.fault("Feature", "unknown MaturityLevel")
    for name in attributes:
        if name not in ("SiLA2Version", "FeatureVersion", "Originator", "Category", "MaturityLevel", "Locale",
                        XSI + "schemaLocation"):
            c.fault("Feature", f"unknown attribute {name}")

    c.sequence(root, "Feature", ["Identifier", "DisplayName", "Description"] + CONTENT, repeated=CONTENT)
    c.head(root, "Feature")
    defined = {c.text(e, "Identifier") for e in root.findall(NS + "DefinedExecutionError")}
    types = {c.text(e, "Identifier") for e in root.findall(NS + "DataTypeDefinition")}
    for kind in CONTENT:
        ids = [c.text(e, "Identifier") for e in root.findall(NS + kind)]
        for dup in {i for i in ids if ids.count(i) > 1}:
            c.fault("Feature", f"{kind} {dup} defined twice")

    for command in root.findall(NS + "Command"):
        where = "Command " + c.text(command, "Identifier")
        c.sequence(command, where, ["Identifier", "DisplayName", "Description", "Observable", "Parameter", "Response",
                                    "IntermediateResponse", "DefinedExecutionErrors"],
                   optional=("DefinedExecutionErrors",), repeated=("Parameter", "Response", "IntermediateResponse"))
        c.head(command, where)
        if c.text(command, "Observable") not in ("Yes", "No"):
            c.fault(where, "Observable is neither Yes nor No")
        for kind in ("Parameter", "Response", "IntermediateResponse"):
            for e in command.findall(NS + kind):
                c.element(e, f"{where}/{kind}", types)
        if c.text(command, "Observable") == "No" and command.findall(NS + "IntermediateResponse"):
            c.fault(where, "an unobservable command has no intermediate responses")
        c.errors(command, where, defined)
    for prop in root.findall(NS + "Property"):
        where = "Property " + c.text(prop, "Identifier")
        c.sequence(prop, where, ["Identifier", "DisplayName", "Description", "Observable", "DataType",
                                 "DefinedExecutionErrors"], optional=("DefinedExecutionErrors",))
        c.head(prop, where)
        if c.text(prop, "Observable") not in ("Yes", "No"):
            c.fault(where, "Observable is neither Yes nor No")
        if prop.find(NS + "DataType") is not None:
            c.data_type(prop.find(NS + "DataType"), where, types)
        c.errors(prop, where, defined)
    for meta in root.findall(NS + "Metadata"):
        where = "Metadata " + c.text(meta, "Identifier")
        c.sequence(meta, where, ["Identifier", "DisplayName", "Description", "DataType", "DefinedExecutionErrors"],
                   optional=("DefinedExecutionErrors",))
        c.errors(meta, where, defined)
    for error in root.findall(NS + "DefinedExecutionError"):
        where = "DefinedExecutionError " + c.text(error, "Identifier")
        c.sequence(error, where, ["Identifier", "DisplayName", "Description"])
        c.head(error, where)
    for definition in root.findall(NS + "DataTypeDefinition"):
        c.element(definition, "DataTypeDefinition", types)
    return c.faults


def fully_qualified(xml_text):
    root = ET.fromstring(xml_text)
    major = root.attrib["FeatureVersion"].split(".")[0]
    category = root.attrib.get("Category", "none")
    return f"{root.attrib['Originator']}/{category}/{root.find(NS + 'Identifier').text.strip()}/v{major}"


def _field_type(data_type, types):
    """(message full name, repeated) of the protobuf field for a FDL data type."""
    child = list(data_type)[0]
    kind = local(child)
    if kind == "Basic":
        return "sila2.org.silastandard." + child.text.strip(), False
    if kind == "Constrained":
        return _field_type(child.find(NS + "DataType"), types)
    if kind == "List":
        inner, _ = _field_type(child.find(NS + "DataType"), types)
        return inner, True
    if kind == "DataTypeIdentifier":
        return "DataType_" + child.text.strip(), False
    return "Structure", False


def check_mapping(xml_text, service):
    """Faults of a gRPC service descriptor against the mapping of its feature definition."""
    faults = []
    root = ET.fromstring(xml_text)
    feature_id = root.find(NS + "Identifier").text.strip()
    package = service.full_name.rsplit(".", 1)[0]
    expected_package = "sila2.{}.{}.{}.v{}".format(root.attrib["Originator"], root.attrib.get("Category", "none"),
                                                    feature_id.lower(), root.attrib["FeatureVersion"].split(".")[0])
    if package != expected_package:
        faults.append(f"package {package}, not {expected_package}")
    if service.name != feature_id:
        faults.append(f"service {service.name}, not {feature_id}")
    types = {e.find(NS + "Identifier").text.strip() for e in root.findall(NS + "DataTypeDefinition")}
    methods = {m.name: m for m in service.methods}
    expected = set()

    def fields(message, elements, what):
        got = [(f.name, f.number, f.message_type.full_name if f.message_type else f.type,
                f.label == f.LABEL_REPEATED) for f in message.fields]
        want = []
        for number, e in enumerate(elements, 1):
            name = e.find(NS + "Identifier").text.strip()
            type_name, repeated = _field_type(e.find(NS + "DataType"), types)
            if type_name.startswith("DataType_"):
                type_name = package + "." + type_name
            want.append((name, number, type_name, repeated))
        if got != want:
            faults.append(f"{what}: fields {got}, the definition gives {want}")

    def method(name, request, response, server_streaming=False):
        expected.add(name)
        m = methods.get(name)
        if m is None:
            faults.append(f"no method {name}")
            return None
        if m.input_type.full_name != request or m.output_type.full_name != response:
            faults.append(f"{name}: {m.input_type.full_name} -> {m.output_type.full_name}, not {request} -> {response}")
        if m.server_streaming != server_streaming or m.client_streaming:
            faults.append(f"{name}: streaming is wrong")
        return m

    fw = "sila2.org.silastandard."
    for command in root.findall(NS + "Command"):
        cid = command.find(NS + "Identifier").text.strip()
        observable = command.find(NS + "Observable").text.strip() == "Yes"
        params = command.findall(NS + "Parameter")
        responses = command.findall(NS + "Response")
        p_name, r_name = f"{package}.{cid}_Parameters", f"{package}.{cid}_Responses"
        if observable:
            m = method(cid, p_name, fw + "CommandConfirmation")
            method(cid + "_Info", fw + "CommandExecutionUUID", fw + "ExecutionInfo", server_streaming=True)
            r = method(cid + "_Result", fw + "CommandExecutionUUID", r_name)
            if command.findall(NS + "IntermediateResponse"):
                method(cid + "_Intermediate", fw + "CommandExecutionUUID", f"{package}.{cid}_IntermediateResponses",
                       server_streaming=True)
            if m:
                fields(m.input_type, params, cid + "_Parameters")
            if r:
                fields(r.output_type, responses, cid + "_Responses")
        else:
            m = method(cid, p_name, r_name)
            if m:
                fields(m.input_type, params, cid + "_Parameters")
                fields(m.output_type, responses, cid + "_Responses")
    for prop in root.findall(NS + "Property"):
        pid = prop.find(NS + "Identifier").text.strip()
        prefix = "Subscribe_" if prop.find(NS + "Observable").text.strip() == "Yes" else "Get_"
        m = method(prefix + pid, f"{package}.{prefix}{pid}_Parameters", f"{package}.{prefix}{pid}_Responses",
                   server_streaming=prefix == "Subscribe_")
        if m:
            fields(m.input_type, [], prefix + pid + "_Parameters")
            fields(m.output_type, [prop], prefix + pid + "_Responses")
    for extra in set(methods) - expected:
        faults.append(f"method {extra} is in no definition")
    return faults
