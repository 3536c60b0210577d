<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>No adapter &quot;%1&quot; is installed on this PC</source>
        <translation>No adapter &quot;%1&quot; is installed on this PC</translation>
    </message>
    <message>
        <source>Only root and the members of the group &quot;%1&quot; may switch the adapter</source>
        <translation>Only root and the members of the group &quot;%1&quot; may switch the adapter</translation>
    </message>
</context>
</TS>
