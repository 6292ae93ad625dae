#!/usr/bin/env python3
"""Writes the seed inputs of each fuzz target into corpus/<target>/ from the
tables below (cases taken from the unit tests). Inputs the fuzzers found
later (regressions) sit next to them under their own names."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# reply_reader: (format, targets, piece, reply)
READS = [
    ("%lf", "g", 0, "+1.50000E+00\n"), ("%d", "d", 0, "-7\n"), ("%x", "d", 0, "ff\n"),
    ("%lf,%d;%x", "gdd", 0, "1.5,-7;ff\n"), ("%d,%lf", "dg", 3, "12345,6.25\n"),
    ("%,#lf", "n3g", 4, "1.5,22.75,-3\n"), ("%,3d", "d", 0, "1,2,3\n"), ("%,d", "d", 0, "4,5\n"),
    ("%(;)2Id", "D", 0, "7;8\n"), ("%(:)2lf", "g", 0, "1.5:2.5\n"), ("%,2hd", "h", 0, "-3,4\n"),
    ("%,3bd", "b", 1, "1,2,255\n"), ("%,$Sd", "a", 0, "1,2,3\n"), ("%,$Slf", "a", 2, "1e3,-0.5\n"),
    ("%,#$Sd", "n2a", 0, "9,8,7\n"), ("%,$S$Bs", "a", 0, "ON,OFF\n"), ("%,2$Bs", "B", 0, "AB,CD\n"),
    ("%,1s", "p", 0, "X,Y\n"), ("%3,2s", "p", 0, "ab,cd\n"), ("%#s", "n8c", 0, "HELLO\n"),
    ("%5s", "c", 0, "ABCDEFG\n"), ("%$Bs", "B", 0, "word rest\n"), ("%#$Cs", "n4s", 0, "text\n"),
    ("%$Ct", "s", 1, "a line, with commas\n"), ("%d,%$Ct", "ds", 0, "3,rest of it\n"), ("%3c", "c", 0, "xyz\n"),
    ("%#c", "n2c", 0, "qq\n"), ("%*2c%c", "c", 0, "abc\n"), ("%*d,%d", "d", 0, "1,2\n"),
    ("%*lf,%lf", "g", 2, "1.5,2.5\n"), ("%#b", "n8b", 0, "#15hello\n"), ("%#hb", "n4h", 0, "#14\x00\x01\x00\x02\n"),
    ("%4hb", "h", 0, "#18\x00\x01\x00\x02\x00\x03\x00\x04\n"), ("%hb", "h", 0, "#0\x00\x01\n"),
    ("%$Slb", "a", 0, "#18\x00\x00\x00\x01\x00\x00\x00\x02\n"), ("%$Shy", "a", 0, "\x00\x01\x00\x02\n"),
    ("%#Iy", "n2D", 0, "\x00" * 16 + "\n"), ("%2!olhy", "h", 0, "\x01\x00\x02\x00\n"), ("%*b", "", 1, "#13abc\n"),
    ("%!ol$Sly", "a", 0, "\x01\x00\x00\x00\n"), ("%{VARIANT_BOOL}s", "h", 0, "1\n"),
    ("%{PonState}s", "d", 0, "AUTO\n"), ("%{PonState}Qs", "d", 0, "\"FORC\"\n"),
    ("%{PonState}*[^,],%d", "d", 0, "SAFE,4\n"), ("%{VARIANT_BOOL},$Ss", "a", 0, "1,0,1\n"),
    ("%{VARIANT_BOOL}[^\n]", "h", 0, "0\n"), ("%@H%d", "d", 0, "#HFF\n"), ("%@Bd", "d", 0, "#B101\n"),
    ("%@Qlf", "g", 0, "#Q17\n"), ("%@3lf", "g", 0, "1.0E+3\n"), ("%[^,],%d", "cd", 0, "ab,5\n"),
    ("%10[A-Z]", "c", 0, "ABCdef\n"), ("%T", "", 0, "\n"), ("%d%7s", "dc", 0, "12 abcdefghij\n"),
    ("%f", "f", 0, "nan\n"), ("%lf", "g", 0, "1e999\n"), ("%d", "d", 0, "99999999999\n"),
    ("%hd", "h", 0, "40000\n"), ("%,#lf", "n2g", 0, "1,2,3,4\n"), ("%lf,%lf", "gg", 0, "1.5\n"),
]

# block_list_reader: (reader, type, count, separators, piece, flags, reply)
BLOCKS = [
    (0, 4, 4, 0, 0, 0, "1.5,2.5,3.5\n"), (0, 2, 3, 1, 2, 0, "1 2 3\n"), (0, 5, 2, 0, 0, 0, "ON,OFF\n"),
    (0, 0, 255, 0, 1, 0, ",".join(str(i) for i in range(256)) + "\n"), (1, 4, 0, 0, 0, 0, "1e3,-2,3.25\n"),
    (1, 5, 0, 3, 3, 0, "a;b,c\n"), (1, 2, 0, 0, 0, 0, "\n"), (2, 0, 5, 0, 0, 1, "#15hello\n"),
    (2, 1, 2, 0, 0, 5, "#14\x00\x01\x00\x02\n"), (2, 4, 1, 0, 2, 3, "#216" + "\x3f\xf0" + "\x00" * 14 + "\n"),
    (2, 2, 1, 0, 0, 1, "junk#18\x00\x00\x00\x01\x00\x00\x00\x02\n"), (3, 0, 0, 0, 0, 1, "#13abc\n"),
    (3, 3, 0, 0, 1, 1, "#18\x3f\x80\x00\x00\x40\x00\x00\x00\n"), (3, 2, 0, 0, 0, 3, "#0\x00\x00\x00\x07\n"),
    (3, 0, 0, 0, 0, 1, "#9999999999\n"), (3, 0, 0, 0, 0, 1, "#3100abc\n"), (2, 0, 3, 0, 0, 1, "#15ab\n"),
]

OPTIONS = [
    (0, "Simulate=true, RangeCheck=false"), (0, "Cache=1,QueryInstrStatus=0,DriverSetup=Model=TQV-B1"),
    (0, "simulate=yes"), (0, "DRIVERSETUP = Trace=true, TraceName=x.xml, TraceSizeMax=10"),
    (1, "Model=TQV-C1; NumPhases:2"), (1, "TraceSizeMax=-1"), (1, "TraceArraySizeMax=99999999999"),
    (1, "Trace=false"), (0, "=,,=x,Simulate"), (0, "RecordCoercions=true,InterchangeCheck=false"),
]

RESOURCES = [
    "TCPIP0::1.2.3.4::999::SOCKET", "TCPIP::1.2.3.4::999::SOCKET", "TCPIP0::[::1]::5025::SOCKET",
    "TCPIP7::[fe80::1%eth0]::80::SOCKET", "TCPIP0::10.0.0.1::inst0::INSTR", "TCPIP0::10.0.0.1::gpib0,5::INSTR",
    "TCPIP::10.0.0.1", "TCPIP0::host::65536::SOCKET", "TCPIP0::[::1::5025::SOCKET", "GPIB0::5::INSTR",
    "GPIB1::5::3::INSTR", "GPIB0::INTFC", "GPIB-VXI0::8::INSTR", "ASRL3::INSTR", "ASRL/dev/ttyUSB0::INSTR",
    "USB0::0x0957::0x0707::MY123::INSTR", "USB0::0x1234::0x5678::SN::2::RAW", "TCPIPx::host::5025::SOCKET",
]

STORES = [
    "[Session PSU1]\nHardwareAsset = TCPIP0::127.0.0.1::5025::SOCKET\nSoftwareModule = ortolm\n"
    "Simulate = false\nDriverSetup = Model=TQV-B1\nVirtualName Out = OutputChannel 1..2@1\n"
    "[Module ortolm]\nPhysicalName OutputChannel1 = OutputChannel\n",
    "# comment\n; other\n[Session A]\nCache = 0\nSetting Integer volts = 12\nSetting Real r = 1.5\n"
    "Setting Boolean b = true\nSetting String s = text\nSetting Other o = 1\n",
    "[Session B]\nVirtualName V = P 0..4294967295@0\n", "[Module m]\nSetting Integer x = 99999999999\n",
    "HardwareAsset = before any section\n", "[Session]\n", "[Session C]\nVirtualName X = Y 5..1@2, 1..2@3\n",
]

REGISTRY = [
    "", "garbage\n", "ORTOLM REGISTRY 1\n",
    "ORTOLM REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI]\n"
    "\"IviStandardRootDir\"=sz:\"/opt/ivi\"\n\"Count\"=dword:0000002A\n"
    "[HKEY_CURRENT_USER]\n[HKEY_CURRENT_USER\\Software\\Classes\\OrvaneTolm.OrvaneTolm.1]\n"
    "\"\"=expand_sz:\"a\\\\b\\\"c\"\n; comment\n",
]

# emulator_scpi: (first byte, messages)
EMULATOR = [
    (0, "*IDN?\n*RST\n:VOLT 5;:CURR 1\n:OUTP ON\n:MEAS:VOLT?;:MEAS:CURR?\n"),
    (1, "INST:CAT?\n:INST:NSEL 2\n:VOLT MAX\n:VOLT? MIN\nSYST:ERR?\n"),
    (5, "*ESE 255;*SRE 16;*ESR?;*STB?\n*CLS\n:STAT:QUES:COND?\n"),
    (7, ":MEM:SAVE 1\n:MEM:REC 1\n*SAV 3\n*RCL 3\nMEM:REC:PREV? 1\n"),
    (0, "EMUL:BLOC? 5\nEMUL:LIST? 4\nEMUL:ECHO? #15hello\n:VOLT #H1F\n:VOLT #Q17\n:VOLT #B101\n"),
    (3, ":VOLT:PROT 10;:OUTP ON;:OUTP:PROT:CLE\n:TRIG:TRAN:SOUR BUS\n:INIT:TRAN\n*TRG\n:ABOR\n"),
    (0, "EMUL:IDN 'A,B,,1.0'\n*IDN?\nEMUL:IDN ''\nbad command\n:VOLT 1e999\n"),
]

# selector: (first byte: 1 ranges allowed, 2 the one-channel driver, 4 the class interface; text)
SELECTORS = [
    (0, ""), (2, ""), (0, "OutputChannel1"), (4, "OutputChannel1 , OutputChannel2"),
    (0, "\tOutputChannel1\t,\tOutputChannel2 "), (0, "a,\nb"), (0, ",a,"), (0, "a::b"), (0, " "), (0, ","),
    (0, "[]"), (0, "a:[]"), (0, ":"), (1, "::"), (0, "a:b,c:d"), (0, "[a,b]:c"), (0, "a:[b,c]"),
    (0, "[a,b]:[c,d]"), (0, "a:b,c"), (0, "a,b:c"), (0, "a,a"), (0, "a,A"), (0, "[a,b"), (0, "[a,b]]"),
    (0, "[a,b],c"), (0, "Output Channel"), (0, "a, ,b"), (0, "caf\xe9"), (0, "!_9"),
    (1, "OutputChannel1-OutputChannel3"), (0, "OutputChannel1-OutputChannel3"), (1, "ch3-ch1"), (1, "ch1-xy3"),
    (1, "ch1 - ch2"), (1, "ch1-CH3"), (1, "ch1-c3"), (1, "c1-ch3"), (1, "ch01-ch03"), (1, "[ch1-ch2,x]:y"),
    (1, "ch1-ch2-ch3"), (1, "ch2147483647-ch2147483648"), (1, "ch99999999999999999999-ch1"),
    (1, "ch1-ch65537"), (1, "[a1-a300,b1-b300]:[c1-c300]"), (0, "main,outputchannel3:x"),
    (3, "OutputChannel1:[a,b]"), (5, "Main,OutputChannel9,OutputChannel1"),
]


def write(target, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    name = "seed-" + hashlib.sha1(data).hexdigest()[:12]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for fmt, targets, piece, reply in READS:
        write("reply_reader", f"{fmt}\n{targets}\n{piece}\n{reply}")
    for reader, typ, count, sep, piece, flags, reply in BLOCKS:
        write("block_list_reader", bytes([reader, typ, count, sep, piece, flags]) + reply.encode("latin-1"))
    for which, text in OPTIONS:
        write("option_string", bytes([which]) + text.encode())
    for text in RESOURCES:
        write("resource_string", text)
    for text in STORES:
        write("config_store", text)
    for text in REGISTRY:
        write("registry_file", text)
    for first, text in EMULATOR:
        write("emulator_scpi", bytes([first]) + text.encode())
    for first, text in SELECTORS:
        write("selector", bytes([first]) + text.encode("latin-1"))


if __name__ == "__main__":
    main()
