// The Quorvane format's vocabulary: element, attribute, group and parameter names as the host writes
// them. Compared exactly and case-sensitively everywhere.
#pragma once

#include <string_view>

namespace document {

// Element names.
namespace tag {
// The root element; the copy engine's error text names the path XmlState/ScreenSetup/screens.
inline constexpr std::string_view kXmlState = "XmlState";
inline constexpr std::string_view kVersionInfo = "versionInfo";
inline constexpr std::string_view kScreenSetup = "ScreenSetup";
// Lower-case "screens" is the container and "Screen" is one entry; since comparison is
// case-sensitive, the two never match each other.
inline constexpr std::string_view kScreens = "screens";
inline constexpr std::string_view kScreen = "Screen";
// find_screen matches only kScreen, so DmxScreen elements in the list are never returned by it.
inline constexpr std::string_view kDmxScreen = "DmxScreen";
// rename_screen renames every element child of the first element with this tag.
inline constexpr std::string_view kOutputDevice = "OutputDevice";
inline constexpr std::string_view kOutputDeviceDmx = "OutputDeviceDmx";
// rename_screen also sets the deviceId of children with this tag, to "Virtual" followed by the
// screen name.
inline constexpr std::string_view kOutputDeviceVirtual = "OutputDeviceVirtual";
inline constexpr std::string_view kCompositionSize = "CurrentCompositionTextureSize";
// Holds a screen's Slice and Mask elements, which are searched by find_layer.
inline constexpr std::string_view kLayers = "layers";
inline constexpr std::string_view kSlice = "Slice";
inline constexpr std::string_view kMask = "Mask";
inline constexpr std::string_view kDmxSlice = "DmxSlice";
inline constexpr std::string_view kSliceMask = "SliceMask";
inline constexpr std::string_view kRect = "Rect";
inline constexpr std::string_view kContour = "Contour";
inline constexpr std::string_view kPoints = "points";
inline constexpr std::string_view kInputRect = "InputRect";
inline constexpr std::string_view kOutputRect = "OutputRect";
// The point elements that rect_signature reads x and y from.
inline constexpr std::string_view kPoint = "v";
inline constexpr std::string_view kParams = "Params";
inline constexpr std::string_view kParam = "Param";
// Read by param_choice_value the same way Param is read by param_value.
inline constexpr std::string_view kParamChoice = "ParamChoice";
}  // namespace tag

// Attribute names.
namespace attr {
// The key every lookup in document.cpp matches on, compared as exact text.
inline constexpr std::string_view kUniqueId = "uniqueId";
inline constexpr std::string_view kIdHash = "idHash";
// Serves both as a Params group's name and as a Param's name, and it is also a screen's own name
// attribute.
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kDeviceId = "deviceId";
inline constexpr std::string_view kLumiverseId = "LumiverseId";
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kY = "y";
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kHeight = "height";
inline constexpr std::string_view kMajorVersion = "majorVersion";
inline constexpr std::string_view kMinorVersion = "minorVersion";
inline constexpr std::string_view kMicroVersion = "microVersion";
inline constexpr std::string_view kRevision = "revision";
}  // namespace attr

// Names of parameter groups (the name attribute of a Params child).
namespace group {
// Its text is the same as tag::kParams, so a screen's group is a Params element whose name is
// "Params".
inline constexpr std::string_view kScreenParams = "Params";
inline constexpr std::string_view kCommon = "Common";
inline constexpr std::string_view kInput = "Input";
inline constexpr std::string_view kOutput = "Output";
}  // namespace group

// Parameter names inside the groups.
namespace param {
// Capital "Name" is the parameter name; lower-case attr::kName is the attribute.
inline constexpr std::string_view kName = "Name";
// Its value is read through enabled_text.
inline constexpr std::string_view kEnabled = "Enabled";
inline constexpr std::string_view kInputSource = "Input Source";
inline constexpr std::string_view kFlip = "Flip";
}  // namespace param

}  // namespace document
