#!/bin/sh
# Generates the scripted server's own UPER codec with asn1c from the published
# modules: GenerateUperCodec.sh <module dir> <output dir>.
#
# asn1c compiles all modules as one name space, so the RRLP types that share a
# name with a ULP type get an "Rrlp" prefix (names never reach the encoding);
# the RRLP modules' imports name the versions of the MAP modules at hand, the
# undeclared imports of RRLP-Messages are declared, and of MAP-LCS-DataTypes
# only the two types RRLP uses are kept (the rest needs modules not at hand).
set -e
src="$1"
out="$2"
work="$out/modules"
rm -rf "$out"
mkdir -p "$work" "$out/codec"
for f in ULP.asn SUPL.asn ULP-Components.asn RRLP-Messages.asn RRLP-Components.asn \
         MAP-ExtensionDataTypes.asn; do
    cp "$src/$f" "$work/$f"
done
cat > "$work/MAP-LCS-DataTypes.asn" <<'ASN'
MAP-LCS-DataTypes {
   itu-t identified-organization (4) etsi (0) mobileDomain (0)
   gsm-Network (1) modules (3) map-LCS-DataTypes (25) version16 (16)}
DEFINITIONS IMPLICIT TAGS ::=
BEGIN
EXPORTS Ext-GeographicalInformation, VelocityEstimate;
Ext-GeographicalInformation ::= OCTET STRING (SIZE (1..maxExt-GeographicalInformation))
maxExt-GeographicalInformation  INTEGER ::= 20
VelocityEstimate ::= OCTET STRING (SIZE (4..7))
END
ASN
perl -pi -e 's/ProtocolError, PosCapability-Req, PosCapability-Rsp/ProtocolError, PosCapability-Req, PosCapability-Rsp,\n\tMultilaterationOTD-Req, MultilaterationOTD-Rsp, PosMTA-Req/' \
    "$work/RRLP-Messages.asn"
perl -0pi -e 's/(map-LCS-DataTypes \(25\)) version10 \(10\)/$1 version16 (16)/; s/(map-ExtensionDataTypes \(21\)) version10 \(10\)/$1 version18 (18)/' \
    "$work/RRLP-Components.asn"
for n in GANSSPositionMethod GANSSPositionMethods GANSSPositioningMethodTypes GPSTime CellInfo \
         GANSSSignals NavigationModel PositionData; do
    perl -pi -e "s/(?<![-\\w])$n(?![-\\w])/Rrlp$n/g" "$work/RRLP-Components.asn" "$work/RRLP-Messages.asn"
done
cd "$out/codec"
asn1c -gen-PER -fcompound-names "$work"/*.asn > "$out/asn1c.log" 2>&1 || {
    cat "$out/asn1c.log" >&2
    exit 1
}
rm -f converter-sample.c Makefile.am.sample
