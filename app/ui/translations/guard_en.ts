<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>%1 (the interpreter of %2)</source>
        <translation>%1 (the interpreter of %2)</translation>
    </message>
    <message>
        <source>a script whose first line names no usable interpreter</source>
        <translation>a script whose first line names no usable interpreter</translation>
    </message>
    <message>
        <source>a symbolic link that another user owns</source>
        <translation>a symbolic link that another user owns</translation>
    </message>
    <message>
        <source>an interpreter that is a script itself</source>
        <translation>an interpreter that is a script itself</translation>
    </message>
    <message>
        <source>cannot be examined</source>
        <translation>cannot be examined</translation>
    </message>
    <message>
        <source>changed while it was checked</source>
        <translation>changed while it was checked</translation>
    </message>
    <message>
        <source>its access list lets other users write to it</source>
        <translation>its access list lets other users write to it</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>not a folder</source>
        <translation>not a folder</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>not an absolute path</source>
        <translation>not an absolute path</translation>
    </message>
    <message>
        <source>not executable</source>
        <translation>not executable</translation>
    </message>
    <message>
        <source>other users may write to it</source>
        <translation>other users may write to it</translation>
    </message>
    <message>
        <source>owned by another user</source>
        <translation>owned by another user</translation>
    </message>
    <message>
        <source>too many symbolic links</source>
        <translation>too many symbolic links</translation>
    </message>
</context>
</TS>
